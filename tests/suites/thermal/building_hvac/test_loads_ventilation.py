"""Ventilation flow and load, DCV savings, the 62.1 compliance check and the comfort check."""

import math

import numpy as np
import pytest

from fakes import FakeEnvelope, Spy, make_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.core import psychrometrics
from pelorand.suites.thermal.building_hvac import loads


@pytest.fixture
def calc(monkeypatch):
    return loads_on(monkeypatch, make_weather(np.full(24, 20.0)))[0]


def test_w_from_rh_converts_then_uses_the_module_services(monkeypatch):
    assert loads._w_from_rh("20", 50) == psychrometrics.relative_humidity_to_mixing_ratio(20.0, 50.0)
    svp = Spy(returns=2000.0)
    monkeypatch.setattr(loads, "saturated_vapor_pressure", svp)
    monkeypatch.setattr(loads, "mixing_ratio", lambda p: np.float64(p / 1e5))
    w = loads._w_from_rh(np.int64(7), "25")
    assert svp.calls == [((7.0,), {})] and type(w) is float and w == 0.005
    with pytest.raises(ValueError):
        loads._w_from_rh("warm", 50.0)


@pytest.mark.parametrize("delta, expected", [(10.0, 12000.0), (-10.0, -12000.0), (0.0, 0.0)])
def test_ventilation_load_from_the_enthalpy_difference(calc, monkeypatch, delta, expected):
    monkeypatch.setattr(loads, "enthalpy", lambda t, w: 50.0 + (delta if t != 26.0 else 0.0))
    q = calc._ventilation_flux(np.array([30.0, 30.0]), np.array([60.0, 60.0]), 26.0, np.array([3600.0, 0.0]))
    assert q.tolist() == [expected, 0.0]


def test_outdoor_air_at_the_indoor_state_gives_no_load_and_short_series_fail(calc):
    t_int = 24.0
    q = calc._ventilation_flux(np.full(3, t_int), np.full(3, loads._RH_IN), t_int, np.full(3, 1000.0))
    assert q.tolist() == [0.0, 0.0, 0.0]
    assert calc._ventilation_flux(np.array([]), np.array([]), t_int, np.array([])).size == 0
    with pytest.raises(IndexError):
        calc._ventilation_flux(np.full(3, 20.0), np.full(2, 50.0), t_int, np.full(3, 1.0))
    with pytest.raises(IndexError):
        calc._ventilation_flux(np.full(3, 20.0), np.full(3, 50.0), t_int, np.full(2, 1.0))
    with pytest.raises(TypeError, match="unsupported operand type"):
        calc._ventilation_flux([20.0], [50.0], t_int, [1000.0])  # flows divide as an array, not as a list


@pytest.mark.parametrize("overrides, expected", [
    ({}, (2.5 * 100.0 + 0.3 * 1000.0) * 3.6),
    ({"ventilation_standard": "user", "fresh_air_rate": 30.0}, 30.0 * 0.1 * 1000.0),
    ({"ventilation_standard": "user", "fresh_air_unit": "per_area", "fresh_air_rate": 2.0}, 2000.0),
    ({"building_type": "school"}, (5.0 * 100.0 + 0.6 * 1000.0) * 3.6),
    ({"building_type": "hangar"}, (2.5 * 100.0 + 0.3 * 1000.0) * 3.6),
    ({"building_type": "school", "occupancy_category": "gym"}, (10.0 * 100.0 + 0.3 * 1000.0) * 3.6),
])
def test_design_flow(monkeypatch, overrides, expected):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 20.0)), **overrides)
    flow = calc._design_ventilation_flow_m3_h()
    assert type(flow) is float and flow == pytest.approx(expected, rel=1e-14)


@pytest.mark.parametrize("overrides, per_hour", [
    ({}, lambda f: (2.5 * min(100.0 * f, 100.0) + 0.3 * 1000.0) * 3.6),
    ({"ventilation_standard": "user", "fresh_air_unit": "per_area", "fresh_air_rate": 2.0}, lambda f: 2000.0),
    ({"ventilation_standard": "user", "fresh_air_rate": 36.0}, lambda f: 10.0 * min(100.0 * f, 100.0) * 3.6),
])
def test_dcv_flow_follows_the_schedule_through_the_people_term(monkeypatch, overrides, per_hour):
    fractions = [0.0, 0.5, 1.0, 1.5]
    env = FakeEnvelope(lighting=lambda hour: 10.0 * fractions[hour % 4])
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 20.0)), envelope=lambda w: env, **overrides)
    flow = calc._dcv_flow_series(8)
    np.testing.assert_allclose(flow, [per_hour(fractions[h % 4]) for h in range(8)], rtol=1e-14)
    assert calc._ventilation_flow_series(8, 1).tolist() == flow.tolist()
    fixed = calc._ventilation_flow_series(3, 0)
    assert fixed.dtype == np.float64 and fixed.tolist() == [calc._design_ventilation_flow_m3_h()] * 3


def test_unknown_category_fails_the_design_flow_but_not_the_compliance_check(monkeypatch):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 20.0)), occupancy_category="hangar")
    with pytest.raises(KeyError):
        calc._design_ventilation_flow_m3_h()
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 20.0)), occupancy_category="hangar",
                       ventilation_standard="user")
    assert calc.ventilation_compliance() == {
        "standard": "user", "compliant": True, "note": "no ASHRAE 62.1 category for 'hangar'"}


def requirement(flow):
    return {"breathing_zone_flow_m3_h": flow, "occupancy_category": "office",
            "people_term_l_s": 1.0, "area_term_l_s": 2.0}


@pytest.mark.parametrize("provided, required, margin, compliant", [
    (330.0, 300.0, 10.0, True), (270.0, 300.0, -10.0, False), (300.0, 300.0, 0.0, True),
    (5.0, 0.0, 0.0, True), (-1.0, 0.0, 0.0, False)])
def test_compliance_margin(calc, monkeypatch, provided, required, margin, compliant):
    monkeypatch.setattr(loads, "breathing_zone_outdoor_air", Spy(returns=requirement(required)))
    calc._design_ventilation_flow_m3_h = lambda: provided
    result = calc.ventilation_compliance()
    assert list(result) == ["standard", "occupancy_category", "people", "people_term_l_s", "area_term_l_s",
                            "required_m3_h", "provided_m3_h", "margin_pct", "compliant"]
    assert result["margin_pct"] == pytest.approx(margin, abs=1e-12) and result["compliant"] is compliant
    assert (result["people"], result["required_m3_h"], result["provided_m3_h"]) == (100.0, required, provided)
    assert loads.breathing_zone_outdoor_air.calls == [(("office", 100.0, 1000.0), {})]


def test_compliance_lets_other_errors_through(calc, monkeypatch):
    monkeypatch.setattr(loads, "breathing_zone_outdoor_air", Spy(raises=ValueError("bad area")))
    with pytest.raises(ValueError, match="bad area"):
        calc.ventilation_compliance()


@pytest.mark.parametrize("cool_pmv, heat_pmv, within", [
    (-0.5, 0.5, True), (0.5, -0.5, True), (0.51, 0.0, False), (0.0, 0.51, False), (math.nan, 0.0, False)])
def test_comfort_band_ends(calc, monkeypatch, cool_pmv, heat_pmv, within):
    spy = Spy(wraps=lambda ta, tr, v, rh, met, clo: {"pmv": cool_pmv if ta == loads._T_COOL else heat_pmv,
                                                      "ppd": 5.0})
    monkeypatch.setattr(loads, "pmv_ppd", spy)
    result = calc.thermal_comfort_check()
    assert result["within_ashrae_55"] is within
    assert list(result)[:5] == ["model", "standard", "met", "clo", "air_speed_m_s"]
    assert [c[0] for c in spy.calls] == [(loads._T_COOL, loads._T_COOL, 0.1, 0.5, 1.2, 0.7),
                                          (loads._T_HEAT, loads._T_HEAT, 0.1, 0.5, 1.2, 0.7)]


def test_dcv_savings(monkeypatch):
    hours = 24 * 7
    t = 10.0 + 25.0 * (np.arange(hours) % 24) / 23.0
    calc, _ = loads_on(monkeypatch, make_weather(t, np.full(hours, 60.0)), dcv_enabled=True)
    savings = calc.dcv_ventilation_savings()
    assert list(savings) == ["fixed_ventilation_kwh", "dcv_ventilation_kwh", "reduction_kwh", "reduction_pct",
                             "dcv_enabled"]
    assert savings["fixed_ventilation_kwh"] == calc._ventilation_annual_kwh(False)
    assert savings["dcv_ventilation_kwh"] == calc._ventilation_annual_kwh(True)
    assert 0.0 < savings["dcv_ventilation_kwh"] < savings["fixed_ventilation_kwh"]
    assert savings["reduction_pct"] == pytest.approx(
        savings["reduction_kwh"] / savings["fixed_ventilation_kwh"] * 100.0, rel=1e-15)
    assert savings["dcv_enabled"] is True
    calc._ventilation_annual_kwh = lambda dcv: 0.0
    assert calc.dcv_ventilation_savings()["reduction_pct"] == 0.0
