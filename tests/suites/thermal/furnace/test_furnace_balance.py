"""Furnace heat balance: module set-up, the closed form, flue and wall rules, and its errors."""

import math
import warnings

import pytest

from fakes import import_failure
from fakes.furnace import fake_bridge, furnace, install_bridge, variant
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.furnace import combustion, falvorn, wall
from pelorand.suites.thermal.furnace.falvorn import FurnaceHeatBalance, run_falvorn

ENG = load_key_values("furnace_engineering")


def test_module_constants_and_imports():
    assert falvorn.__all__ == ["FurnaceHeatBalance", "run_falvorn", "furnace_design"]
    assert falvorn._FUR_ENG == ENG
    for name, key in [("_CP_FLUE", "furnace_cp_flue_kj_kgk"), ("_CP_AIR", "furnace_cp_air_kj_kgk"),
                      ("_OTHER_FRACTION", "furnace_other_loss_fraction"),
                      ("_PREHEAT_TEMP", "furnace_air_preheat_ref_c")]:
        assert type(getattr(falvorn, name)) is float and getattr(falvorn, name) == float(ENG[key])
    assert falvorn.run_combustion is combustion.run_combustion and falvorn.FurnaceWall is wall.FurnaceWall


@pytest.mark.parametrize("key", ["furnace_cp_flue_kj_kgk", "furnace_air_preheat_ref_c"])
def test_import_fails_on_a_missing_table_key(key):
    assert import_failure("pelorand.suites.thermal.furnace.falvorn", missing={"furnace_engineering": [key]}) == \
        ("KeyError", (key,))


def test_sample_natural_gas_furnace_closes_with_a_plausible_efficiency():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        b = run_falvorn(furnace())
    assert list(b) == ["falvorn", "thermal_efficiency", "falvorn_residual", "fuel_input_kw", "fuel_lhv_mj_kg",
                       "mdot_fuel_kg_s", "mdot_flue_kg_s", "flue_gas_temp", "wall", "combustion"]
    h = b["falvorn"]
    assert list(h) == ["fuel_input", "useful", "flue_gas", "wall_loss", "other"]
    assert 45.0 < b["thermal_efficiency"] < 70.0  # a 1000 degC furnace without heat recovery
    assert h["fuel_input"] == pytest.approx(h["useful"] + h["flue_gas"] + h["wall_loss"] + h["other"], rel=1e-13)
    assert b["falvorn_residual"] < 1e-12 and b["fuel_input_kw"] == h["fuel_input"]
    assert b["thermal_efficiency"] == h["useful"] / h["fuel_input"] * 100.0


def test_closed_form_against_its_parts():
    inp = furnace(flue_gas_temp=650.0, useful_heat_load=300)
    b = run_falvorn(inp)
    c = b["combustion"]
    assert c == combustion.run_combustion(inp)
    w = wall.wall_heat_loss(inp)
    q_wall = w.heat_flux * 60.0 / 1000.0
    denominator = c["fuel_lhv_mj_kg"] * 1000.0 * (1.0 - 0.05) - (1.0 + c["actual_air"]) * 1.18 * (650.0 - 20.0)
    mdot = (300 + q_wall) / denominator
    assert b["mdot_fuel_kg_s"] == mdot and b["fuel_input_kw"] == mdot * (c["fuel_lhv_mj_kg"] * 1000.0)
    assert b["mdot_flue_kg_s"] == mdot * (1.0 + c["actual_air"])
    assert b["falvorn"]["wall_loss"] == q_wall and b["wall"].heat_flux == w.heat_flux
    assert type(b["falvorn"]["useful"]) is float and b["flue_gas_temp"] == 650.0


def test_the_combustion_result_is_kept_by_reference(monkeypatch):
    seen = []

    def recording(design_input):
        seen.append(combustion.run_combustion(design_input))
        return seen[-1]

    monkeypatch.setattr(falvorn, "run_combustion", recording)
    assert run_falvorn(furnace())["combustion"] is seen[0]


@pytest.mark.parametrize("updates, expected", [
    ({"flue_gas_temp": 0}, 0.0),
    ({"flue_gas_temp": None, "operating_temperature": 1000}, 700.0),
    ({"flue_gas_temp": None, "operating_temperature": 850.0}, 0.7 * 850.0),
])
def test_flue_gas_temperature(updates, expected):
    t = FurnaceHeatBalance(variant(**updates))._flue_gas_temp()
    assert type(t) is float and t == expected


def test_methods_are_reached_through_self(monkeypatch):
    class Hot(FurnaceHeatBalance):
        def _flue_gas_temp(self):
            return 900.0

        def _wall_area(self):
            return 0.0

    b = Hot(furnace()).run()
    assert b["flue_gas_temp"] == 900.0 and b["falvorn"]["wall_loss"] == 0.0
    assert b["thermal_efficiency"] < run_falvorn(furnace())["thermal_efficiency"]


def cylinder(**updates):
    return variant(furnace(wall_geometry="cylindrical", wall_diameter_m=3.0, wall_length_m=6.0), **updates)


def test_cylinder_loss_is_outer_flux_times_pi_d_l():
    b = run_falvorn(cylinder())
    assert b["falvorn"]["wall_loss"] == b["wall"].heat_flux * (math.pi * 3.0 * 6.0) / 1000.0
    per_metre = run_falvorn(cylinder(wall_length_m=None))
    assert per_metre["falvorn"]["wall_loss"] == per_metre["wall"].heat_flux * (math.pi * 3.0 * 1.0) / 1000.0


def test_a_geometry_the_wall_solves_flat_is_balanced_as_flat():
    # Neither "flat" nor "cylindrical": the wall gives a flat slab, so does the balance.
    b = run_falvorn(variant(wall_geometry="Flat", wall_diameter_m=None))
    assert b["falvorn"]["wall_loss"] == b["wall"].heat_flux * 60.0 / 1000.0 > 0.0


def test_cylinder_on_the_2d_path_multiplies_the_slab_flux_by_its_outer_area(monkeypatch):
    install_bridge(monkeypatch, fake_bridge(flux=lambda g, m, kw: 500.0 * g["width"] * g["thickness"]))
    b = run_falvorn(cylinder(use_fem_wall=True))
    assert b["wall"].used_fem and b["falvorn"]["wall_loss"] == pytest.approx(500.0 * math.pi * 18.0 / 1000.0)


def zero_denominator(monkeypatch):
    monkeypatch.setattr(falvorn, "_CP_FLUE", 1.0)
    monkeypatch.setattr(falvorn, "_OTHER_FRACTION", 0.5)
    monkeypatch.setattr(falvorn, "run_combustion", lambda inp: {"fuel_lhv_mj_kg": 1.0, "actual_air": 0.0})


def test_infeasible_balance_message_includes_an_exact_zero(monkeypatch):
    zero_denominator(monkeypatch)  # h (1 - 0.5) = 500 = 1 * 1 * (520 - 20)
    with pytest.raises(ValueError) as err:
        run_falvorn(furnace(flue_gas_temp=520.0))
    assert str(err.value) == ("heat balance infeasible: flue + other losses exceed fuel LHV (denominator = 0.0 "
                              "kJ/kg). Check flue temp / excess air.")
    with pytest.raises(ValueError, match=r"denominator = -4000\.0 kJ/kg"):
        run_falvorn(furnace(flue_gas_temp=4520.0))


def test_zero_fuel_input_divides_by_zero_in_the_residual():
    with pytest.raises(ZeroDivisionError):
        run_falvorn(furnace(useful_heat_load=0.0, operating_temperature=20.0, ambient_temp=20.0))


@pytest.mark.parametrize("updates, message", [
    ({"useful_heat_load": 0.0, "operating_temperature": -50.0}, r"fuel_input_kw = -\d.* < 0"),
    ({"useful_heat_load": -400.0}, r"fuel_input_kw = -\d.* < 0"),
    ({"useful_heat_load": math.nan}, "fuel_input_kw = nan is not finite"),
    ({"flue_gas_temp": math.nan}, "denominator = nan kJ/kg is not finite"),
    ({"fuel_lhv": math.inf}, "denominator = inf kJ/kg is not finite"),
])
def test_non_finite_or_negative_fuel_input_is_an_error(updates, message):
    with pytest.raises(ValueError, match=message):
        run_falvorn(variant(**updates))


def test_wall_errors_propagate():
    with pytest.raises(wall.WallError, match="outer_ostivar_coeff = -1.0 <= 0"):
        run_falvorn(furnace(outer_ostivar_coeff=-1.0))


@pytest.mark.parametrize("updates, error, message", [
    ({"ambient_temp": "20", "outer_ostivar_coeff": 0.0}, wall.WallError, "outer_ostivar_coeff"),
    ({"useful_heat_load": "500", "flue_gas_temp": 5000.0}, ValueError, "heat balance infeasible"),
    ({"ambient_temp": "20"}, TypeError, None),
    ({"useful_heat_load": "500"}, TypeError, None),
])
def test_a_value_that_is_not_a_number_fails_where_the_balance_computes_with_it(updates, error, message):
    # The wall runs, and the denominator is checked, before these enter any arithmetic.
    with pytest.raises(error, match=message):
        run_falvorn(variant(**updates))
