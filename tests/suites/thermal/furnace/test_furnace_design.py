"""Furnace design pipeline: the flattened result, saving measures and the recovery merge."""

import sys
import types

import numpy as np
import pytest

from fakes.furnace import furnace, variant
from pelorand.suites.thermal.furnace import falvorn
from pelorand.suites.thermal.furnace.falvorn import _saving_potential, furnace_design, run_falvorn
from pelorand.suites.thermal.furnace.models import FurnaceDesignResult

KEYS = ["falvorn", "thermal_efficiency", "falvorn_residual", "theoretical_air", "actual_air", "flue_gas_composition",
        "adiabatic_flame_temp", "flue_gas_temp", "fuel_input_kw", "fuel_lhv_mj_kg", "wall_outer_surface_temp",
        "wall_heat_flux", "wall_temp_profile", "wall_used_fem", "energy_saving_potential"]


@pytest.fixture
def captured(monkeypatch):
    """The dict handed to the result model, and the balance it was built from."""
    seen = {}
    real_validate, real_balance = FurnaceDesignResult.model_validate, falvorn.run_falvorn

    class Result:
        @staticmethod
        def model_validate(d):
            seen["result"] = d
            return real_validate(d)

    def balance(inp):
        seen["balance"] = real_balance(inp)
        return seen["balance"]

    monkeypatch.setattr(falvorn, "FurnaceDesignResult", Result)
    monkeypatch.setattr(falvorn, "run_falvorn", balance)
    return seen


def test_fifteen_keys_without_recovery(captured):
    out = furnace_design(furnace())
    d, b = captured["result"], captured["balance"]
    assert isinstance(out, FurnaceDesignResult) and list(d) == KEYS
    assert [m["measure"] for m in d["energy_saving_potential"]] == ["combustion_air_preheat", "oxygen_enrichment"]
    assert d["falvorn"] == b["falvorn"] and d["falvorn"] is not b["falvorn"]
    assert d["flue_gas_composition"] == b["combustion"]["flue_gas_composition"]
    assert d["flue_gas_composition"] is not b["combustion"]["flue_gas_composition"]
    assert type(d["wall_temp_profile"]) is list and all(type(t) is float for t in d["wall_temp_profile"])
    assert d["wall_temp_profile"] == list(b["wall"].temp_profile)
    assert d["wall_used_fem"] is False
    assert d["fuel_lhv_mj_kg"] == b["combustion"]["fuel_lhv_mj_kg"] and d["fuel_input_kw"] == b["fuel_input_kw"]
    assert out.recovery_heat is None


def test_recovery_merge_and_its_measure(captured):
    out = furnace_design(furnace(include_heat_recovery=True, heat_recovery_type="air_preheater"))
    d = captured["result"]
    assert list(d)[:15] == KEYS and "recovery_heat" in list(d)[15:]
    third = d["energy_saving_potential"][2]
    assert third["measure"] == "heat_recovery_air_preheater"
    assert third["saving_kw"] == d["recovery_heat"] > 0.0
    assert third["saving_pct"] == d["recovery_heat"] / d["falvorn"]["fuel_input"] * 100.0
    assert out.recovery_heat == d["recovery_heat"]


def test_recovery_keys_replace_in_place_and_none_counts_as_zero(monkeypatch, captured):
    class FakeRecovery:
        def __init__(self, design_input, balance):
            assert isinstance(balance, dict) and "wall" in balance

        def run(self):
            return {"flue_gas_temp": 123.0, "recovery_heat": None}

    import pelorand.suites.thermal.furnace.recovery as recovery
    monkeypatch.setattr(recovery, "FurnaceRecovery", FakeRecovery)
    furnace_design(furnace(include_heat_recovery=True, heat_recovery_type=None))
    d = captured["result"]
    assert list(d)[:15] == KEYS and d["flue_gas_temp"] == 123.0 and list(d)[15:] == ["recovery_heat"]
    assert d["energy_saving_potential"][2] == {"measure": "heat_recovery_None", "saving_kw": 0.0, "saving_pct": 0.0}


def test_recovery_module_is_imported_only_when_asked_for(monkeypatch):
    monkeypatch.setitem(sys.modules, "pelorand.suites.thermal.furnace.recovery", None)
    furnace_design(furnace())
    with pytest.raises(ImportError):
        furnace_design(furnace(include_heat_recovery=True, heat_recovery_type="air_preheater"))


def savings(inp):
    return {m["measure"]: m for m in _saving_potential(inp, run_falvorn(inp))}


def test_saving_measures_against_their_formulas():
    inp = furnace()
    b = run_falvorn(inp)
    m = savings(inp)
    a, a_th = b["combustion"]["actual_air"], b["combustion"]["theoretical_air"]
    s_air = b["mdot_fuel_kg_s"] * a * 1.04 * (400.0 - 20.0)
    s_oxy = b["falvorn"]["flue_gas"] * (1.0 - (1.0 + (1.15 - 0.1) * a_th) / (1.0 + 1.15 * a_th))
    assert m["combustion_air_preheat"] == {"measure": "combustion_air_preheat", "saving_kw": s_air,
                                           "saving_pct": s_air / b["falvorn"]["fuel_input"] * 100.0}
    assert m["oxygen_enrichment"]["saving_kw"] == s_oxy > 0.0


@pytest.mark.parametrize("alpha, saved", [(1.05, True), (1.0, False), (0.9, False)])
def test_oxygen_enrichment_never_goes_below_stoichiometric(alpha, saved):
    inp = variant(excess_air_ratio=alpha)
    b = run_falvorn(inp)
    a_th = b["combustion"]["theoretical_air"]
    m = savings(inp)["oxygen_enrichment"]
    if saved:  # 1.05 - 0.1 is lifted to 1.0
        assert m["saving_kw"] == b["falvorn"]["flue_gas"] * (1.0 - (1.0 + 1.0 * a_th) / (1.0 + alpha * a_th)) > 0.0
    else:  # no change at 1.0, a negative saving below it: both reported as 0.0
        assert m["saving_kw"] == 0.0 and m["saving_pct"] == 0.0


@pytest.mark.parametrize("ambient", [400.0, 450.0])
def test_no_air_preheat_saving_at_or_above_the_reference(ambient):
    m = savings(furnace(ambient_temp=ambient, operating_temperature=1200.0, flue_gas_temp=900.0))
    assert m["combustion_air_preheat"]["saving_kw"] == 0.0


def test_saving_potential_needs_a_dict_and_a_fuel_input():
    inp = furnace()
    b = run_falvorn(inp)
    with pytest.raises(TypeError):
        _saving_potential(inp, list(b.items()))
    b["falvorn"] = dict(b["falvorn"], fuel_input=0.0)
    with pytest.raises(ZeroDivisionError):
        _saving_potential(inp, b)


def test_saving_potential_takes_any_mapping_and_reads_in_formula_order(monkeypatch):
    inp = furnace()
    b = run_falvorn(inp)
    assert _saving_potential(inp, types.MappingProxyType(b)) == _saving_potential(inp, b)
    # mdot * A * _CP_AIR * (_PREHEAT_TEMP - ambient_temp): the constants come before the input's field
    monkeypatch.delattr(falvorn, "_PREHEAT_TEMP")
    with pytest.raises(NameError, match="_PREHEAT_TEMP"):
        _saving_potential(types.SimpleNamespace(), b)


def test_result_model_validation_error_propagates(monkeypatch):
    monkeypatch.setattr(falvorn, "_saving_potential", lambda inp, b: "not a list")
    with pytest.raises(Exception, match="energy_saving_potential"):
        furnace_design(furnace())


def test_wall_profile_of_a_2d_result_is_plain(monkeypatch):
    b = run_falvorn(furnace())
    fake_wall = type(b["wall"])(outer_surface_temp=1.0, heat_flux=2.0, inner_surface_temp=3.0,
                                temp_profile=np.array([3.0, 1.0], dtype=np.float32), used_fem=np.True_)
    monkeypatch.setattr(falvorn, "run_falvorn", lambda inp: dict(b, wall=fake_wall))
    out = furnace_design(furnace())
    assert out.wall_temp_profile == [3.0, 1.0] and out.wall_used_fem is True
