"""Chamber volume, gas radiation, zonal uniformity and the flue-O2 trim."""

import math
import sys
import types

import pytest

from fakes import Spy
from fakes.conversions import Converting
from fakes.furnace import furnace, variant
from pelorand.core import combustion_model as cm
from pelorand.core import radiation_exchange as rx
from pelorand.suites.thermal.furnace import falvorn
from pelorand.suites.thermal.furnace.falvorn import (
    excess_air_for_flue_o2,
    flue_o2_dry_pct,
    furnace_chamber_volume_m3,
    o2_trim_assessment,
    radiation_assessment,
    run_falvorn,
    zonal_uniformity,
)

NATURAL_GAS = furnace().fuel_composition


# ------------------------------------------------------------------- volume

@pytest.mark.parametrize("updates, volume", [
    ({"chamber_volume_m3": None, "wall_area_m2": 54.0}, 27.0),
    ({"chamber_volume_m3": 12, "wall_area_m2": 54.0}, 12.0),
    ({"chamber_volume_m3": -3.0}, -3.0),
])
def test_chamber_volume(updates, volume):
    v = furnace_chamber_volume_m3(variant(**updates))
    assert type(v) is float and v == volume


@pytest.mark.parametrize("area", [-54.0, None])
def test_chamber_volume_of_a_bad_area_fails_as_python_would(area):
    with pytest.raises(TypeError):  # a complex cube root, or None / 6.0
        furnace_chamber_volume_m3(variant(wall_area_m2=area))


# ---------------------------------------------------------------- radiation

def test_radiation_against_the_exchange_functions(monkeypatch):
    inp = furnace()
    balance = run_falvorn(inp)
    spy = Spy(wraps=run_falvorn)
    monkeypatch.setattr(falvorn, "run_falvorn", spy)
    r = radiation_assessment(inp, balance)
    assert spy.call_count == 0 and radiation_assessment(inp) == r and spy.call_count == 1
    assert list(r) == ["chamber_volume_m3", "mean_beam_length_m", "p_h2o_L", "p_co2_L", "gas_emissivity",
                       "wall_emissivity", "effective_emissivity", "radiation_flux_w_m2", "radiation_kw",
                       "radiation_htc_w_m2k", "convection_htc_w_m2k", "radiation_share_of_gas_ostivar",
                       "gas_temperature_k", "load_temperature_k"]
    t_gas = balance["combustion"]["adiabatic_flame_temp"] + 273.15
    beam = rx.mean_beam_length((60.0 / 6.0) ** 1.5, 60.0)
    pl = rx.flue_gas_pressure_length(balance["combustion"]["flue_gas_composition"], beam)
    eps_g = rx.gas_emissivity_wsgg(t_gas, pl["p_total_L"])
    eps = eps_g * 0.8 / (eps_g + 0.8 - eps_g * 0.8)
    q = rx._SIGMA * eps * (t_gas ** 4 - 1273.15 ** 4)
    h_rad = q / (t_gas - 1273.15)
    assert r["gas_temperature_k"] == t_gas and r["wall_emissivity"] == 0.8 and r["mean_beam_length_m"] == beam
    assert r["radiation_flux_w_m2"] == q and r["radiation_kw"] == q * 60.0 / 1000.0
    assert r["radiation_share_of_gas_ostivar"] == h_rad / (h_rad + 15.0) * 100.0


@pytest.mark.parametrize("flame_offset, negative", [(-300.0, True), (0.0, False)])
def test_load_at_or_above_the_flame_temperature(flame_offset, negative):
    inp = furnace()
    balance = run_falvorn(inp)
    balance["combustion"] = dict(balance["combustion"], adiabatic_flame_temp=1000.0 + flame_offset)
    r = radiation_assessment(inp, balance)
    assert (r["radiation_flux_w_m2"] < 0.0) if negative else (r["radiation_flux_w_m2"] == 0.0)
    assert r["radiation_htc_w_m2k"] == 0.0 and r["radiation_share_of_gas_ostivar"] == 0.0


def test_radiation_errors(monkeypatch):
    inp = furnace()
    with pytest.raises(TypeError):
        radiation_assessment(inp, [("combustion", {})])
    with pytest.raises(KeyError):
        radiation_assessment(inp, {"wall": None})
    with pytest.raises(ValueError, match="operating_temperature = nan is not finite"):
        radiation_assessment(variant(inp, operating_temperature=math.nan), run_falvorn(inp))
    with pytest.raises(ValueError, match="volume_m3 = inf is not finite"):
        radiation_assessment(variant(inp, chamber_volume_m3=math.inf))
    monkeypatch.setitem(sys.modules, "pelorand.core.radiation_exchange", None)
    with pytest.raises(ImportError):
        radiation_assessment(inp)


# -------------------------------------------------------------------- zones

@pytest.mark.parametrize("zones, target, expected", [
    ([1000.0], 1000.0, {"n_zones": 1, "spread_c": 0.0, "std_c": 0.0, "uniformity_index": 1.0,
                        "max_deviation_from_target_c": 0.0, "meets_band": True}),
    ([1000.0, 1050.0], 1000.0, {"mean_temperature_c": 1025.0, "spread_c": 50.0, "std_c": 25.0,
                                "uniformity_index": 1 - 50 / 4100, "max_deviation_from_target_c": 50.0,
                                "meets_band": False}),
    ([1180, 1200, 1230], 1200, {"zone_temperatures_c": [1180.0, 1200.0, 1230.0], "mean_temperature_c": 3610 / 3,
                                "uniformity_index": 1 - 50 / 4820, "max_deviation_from_target_c": 30.0,
                                "meets_band": False, "target_temperature_c": 1200.0}),
    ([1175.0, 1225.0], 1200.0, {"meets_band": True}),
])
def test_zonal_uniformity_examples(zones, target, expected):
    r = zonal_uniformity(zones, target)
    assert len(r) == 11 and list(r)[:3] == ["n_zones", "target_temperature_c", "zone_temperatures_c"]
    assert {k: r[k] for k in expected} == expected
    if len(zones) == 3:
        assert r["std_c"] == pytest.approx(20.55, abs=0.005)


def test_zonal_uniformity_keeps_pythons_nan_order():
    for zones in ([math.nan, 900.0, 950.0], [900.0, math.nan, 950.0]):
        r = zonal_uniformity(zones, 925.0)
        assert repr(r["max_temperature_c"]) == repr(max(zones)) and repr(r["min_temperature_c"]) == repr(min(zones))
        assert r["meets_band"] is False


@pytest.mark.parametrize("zones, error", [([], ValueError), ((1000.0,), TypeError), ([10.0, -10.0], ZeroDivisionError),
                                          (["hot"], ValueError)])
def test_zonal_uniformity_errors(zones, error):
    with pytest.raises(error):
        zonal_uniformity(zones, 1000.0)


@pytest.mark.parametrize("zones, target, message", [
    # A non-finite target is refused after the empty-list check, before any zone is converted.
    (["hot"], math.nan, "target_temperature_c = nan is not finite"),
    ([1000.0], -math.inf, "target_temperature_c = -inf is not finite"),
    ([], math.nan, "zone_temperatures_c must be non-empty"),
    # Finite zones whose statistics overflow.
    ([1.5e308, -1e308], 0.0, r"zonal uniformity: spread_c = inf is not finite: computed from "
                             r"max_temperature_c = 1\.5e\+308, min_temperature_c = -1e\+308"),
])
def test_zonal_uniformity_without_finite_figures(zones, target, message):
    with pytest.raises(ValueError, match=message):
        zonal_uniformity(zones, target)


def test_zones_emptied_by_a_conversion_end_the_list_as_in_python():
    zones = []
    zones += [Converting(1000.0, zones.clear), 1010.0, 1020.0]
    assert zonal_uniformity(zones, 1000.0)["zone_temperatures_c"] == [1000.0]


# ------------------------------------------------------------------ flue O2

@pytest.mark.parametrize("flue, o2", [
    ({"CO2": 0.1, "N2": 0.7, "O2": 0.05, "H2O": 0.15}, 0.05 / 0.85 * 100.0),
    ({"O2": 0.21, "N2": 0.79}, 21.0),
])
def test_dry_o2(flue, o2):
    assert flue_o2_dry_pct(flue) == o2


@pytest.mark.parametrize("flue", [{}, {"H2O": 1.0}])
def test_dry_o2_needs_dry_gas(flue):
    with pytest.raises(ValueError, match="flue composition has no dry-gas species"):
        flue_o2_dry_pct(flue)


@pytest.mark.parametrize("flue, message", [
    ({"O2": math.nan, "N2": 0.79}, r"flue_composition\['O2'\] = nan is not finite"),
    ({"CO2": 0.1, "N2": math.inf, "O2": 0.05}, r"flue_composition\['N2'\] = inf is not finite"),
])
def test_dry_o2_of_a_non_finite_fraction_is_an_error(flue, message):
    with pytest.raises(ValueError, match=message):
        flue_o2_dry_pct(flue)


def test_a_fraction_is_held_while_its_conversion_deletes_it():
    # float(flue.get("CO2", 0.0)) holds the value while __float__ runs, even
    # when __float__ deletes the entry; so does the analyser reading.
    co2 = Converting(0.1, lambda: flue.pop("CO2"))
    flue = {"CO2": co2, "N2": 0.7, "O2": 0.05}
    float(flue.get("CO2", 0.0))
    flue["CO2"] = co2
    assert flue_o2_dry_pct(flue) == 0.05 / 0.85 * 100.0
    assert co2.refcounts[1] == co2.refcounts[0]


@pytest.fixture
def flue_spy(monkeypatch):
    spy = Spy(wraps=cm.flue_gas_composition)
    monkeypatch.setattr(cm, "flue_gas_composition", spy)
    return spy


@pytest.mark.parametrize("target, shown", [(0.0, "0.0"), (21, "21.0"), (-1.0, "-1.0")])
def test_target_outside_the_open_range(flue_spy, target, shown):
    with pytest.raises(ValueError) as err:
        excess_air_for_flue_o2(NATURAL_GAS, target)
    assert str(err.value) == f"target O2 = {shown} outside (0, 21) vol%" and flue_spy.call_count == 0


def test_solved_alpha_reproduces_the_target(flue_spy):
    alpha = excess_air_for_flue_o2(NATURAL_GAS, 3.0)
    assert 1.0 < alpha < 3.0 and type(alpha) is float
    args, kwargs = flue_spy.calls[0]
    assert args[0] is NATURAL_GAS and type(args[1]) is float and kwargs == {}
    assert flue_o2_dry_pct(cm.flue_gas_composition(NATURAL_GAS, alpha)) == pytest.approx(3.0, abs=1e-6)


def test_range_bounds_are_open_only_at_zero_and_21(flue_spy):
    assert excess_air_for_flue_o2(NATURAL_GAS, 0.001) == pytest.approx(1.0, abs=1e-3)
    # 20.999 % passes the range check but no alpha up to 3 thins the flue gas that far
    with pytest.raises(ValueError) as err:
        excess_air_for_flue_o2(NATURAL_GAS, 20.999)
    assert str(err.value) == ("cannot solve excess air for O2 = 20.999 vol% (alpha range [1, 3]): "
                              "check fuel composition")
    assert isinstance(err.value.__cause__, ValueError) and err.value.__suppress_context__
    assert err.value.__context__ is err.value.__cause__


def test_value_errors_while_evaluating_the_residual_are_solve_errors(monkeypatch):
    monkeypatch.setattr(cm, "flue_gas_composition", lambda comp, alpha: {"H2O": 1.0})
    with pytest.raises(ValueError, match="cannot solve excess air") as err:
        excess_air_for_flue_o2(NATURAL_GAS, 3.0)
    assert str(err.value.__cause__) == "flue composition has no dry-gas species"


def test_other_errors_of_the_flue_function_pass_through(monkeypatch):
    monkeypatch.setattr(cm, "flue_gas_composition", Spy(raises=TypeError("bad flue")))
    with pytest.raises(TypeError, match="bad flue"):
        excess_air_for_flue_o2(NATURAL_GAS, 3.0)
    with pytest.raises(TypeError):
        excess_air_for_flue_o2(list(NATURAL_GAS.items()), 3.0)


def test_trim_guard_runs_no_balance(monkeypatch):
    spy = Spy(wraps=run_falvorn)
    monkeypatch.setattr(falvorn, "run_falvorn", spy)
    inp = furnace(excess_air_ratio=1.15)
    alpha = excess_air_for_flue_o2(dict(NATURAL_GAS), 5.0)
    with pytest.raises(ValueError) as err:
        o2_trim_assessment(inp, 5)
    assert str(err.value) == f"target O2 5.0 vol% implies alpha {alpha:.3f} >= current 1.150: trim only reduces excess air"
    assert spy.call_count == 0


def test_trim_assessment(monkeypatch):
    spy = Spy(wraps=run_falvorn)
    monkeypatch.setattr(falvorn, "run_falvorn", spy)
    inp = furnace(excess_air_ratio=1.3, annual_operating_hours=5000.0, fuel_price=0.4)
    r = o2_trim_assessment(inp, 2.0)
    (base_input,), _ = spy.calls[0][0], None
    trimmed = spy.calls[1][0][0]
    assert base_input is inp and inp.excess_air_ratio == 1.3
    assert trimmed.excess_air_ratio == r["alpha_after"] and trimmed.model_dump(exclude={"excess_air_ratio"}) == \
        inp.model_dump(exclude={"excess_air_ratio"})
    assert len(r) == 13 and all(type(v) is float for v in r.values())
    assert r["o2_after_dry_pct"] == 2.0 and r["alpha_before"] == 1.3 and r["alpha_after"] < 1.3
    assert r["efficiency_gain_pct"] == r["efficiency_after_pct"] - r["efficiency_before_pct"] > 0.0
    assert r["fuel_saving_kw"] == r["fuel_input_before_kw"] - r["fuel_input_after_kw"] > 0.0
    assert r["annual_saving_kwh"] == 5000.0 * r["fuel_saving_kw"]
    assert r["annual_saving_yuan"] == r["annual_saving_kwh"] * 0.4
    base = run_falvorn(inp)
    assert r["o2_before_dry_pct"] == flue_o2_dry_pct(base["combustion"]["flue_gas_composition"])


def test_trim_without_operating_hours_saves_nothing_a_year():
    r = o2_trim_assessment(furnace(excess_air_ratio=1.3, annual_operating_hours=0.0), 2.0)
    assert r["annual_saving_kwh"] == 0.0 and r["annual_saving_yuan"] == 0.0 and r["fuel_saving_kw"] > 0.0


@pytest.mark.parametrize("updates, message", [
    ({"annual_operating_hours": math.nan}, "annual_operating_hours = nan is not finite"),
    ({"fuel_price": math.inf}, "fuel_price = inf is not finite"),
])
def test_trim_annual_figures_need_finite_hours_and_price(updates, message):
    with pytest.raises(ValueError, match=message):
        o2_trim_assessment(variant(furnace(excess_air_ratio=1.3), **updates), 2.0)


def test_trim_needs_a_composition():
    with pytest.raises(AttributeError):
        o2_trim_assessment(variant(fuel_composition=None), 2.0)


@pytest.mark.parametrize("call, match", [
    (lambda: zonal_uniformity((1000.0,), 1000.0), "zone_temperatures_c must be a list of numbers, not tuple"),
    (lambda: zonal_uniformity(None, "not read"), "zone_temperatures_c must be a list of numbers, not NoneType"),
    (lambda: flue_o2_dry_pct(None), "flue_composition must be a dict, not NoneType"),
])
def test_argument_types_are_refused_with_the_functions_own_message(call, match):
    with pytest.raises(TypeError, match=match):
        call()


def test_the_fuel_composition_reaches_the_model_as_given(monkeypatch):
    seen = []
    monkeypatch.setattr(cm, "flue_gas_composition",
                        lambda comp, alpha: seen.append((comp, alpha)) or {"O2": 0.21 * (alpha - 1.0) / alpha, "N2": 0.79})
    composition = types.MappingProxyType(dict(NATURAL_GAS))
    alpha = excess_air_for_flue_o2(composition, 3.0)
    assert 1.0 < alpha < 3.0 and all(comp is composition for comp, _ in seen)
    seen.clear()
    assert excess_air_for_flue_o2(None, 3.0) == alpha and {comp for comp, _ in seen} == {None}
