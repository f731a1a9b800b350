"""Design-day choice and the design-day result of the loads calculator."""

import numpy as np
import pytest

from fakes import Spy, make_weather, tied_days_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.suites.thermal.building_hvac import loads

KEYS = ["peak_cooling_load_kw", "peak_heating_load_kw", "hourly_cooling_load", "hourly_heating_load",
        "load_breakdown", "cooling_design_day", "heating_design_day", "ventilation_compliance", "thermal_comfort"]


@pytest.mark.parametrize("extra_hours", [0, 10])
def test_design_days_tie_to_the_earlier_day_and_ignore_a_part_day(monkeypatch, extra_hours):
    calc, _ = loads_on(monkeypatch, tied_days_weather(extra_hours=extra_hours))
    days = calc._design_days()
    assert days == (1, 2) and all(type(d) is int for d in days)


def test_design_days_need_a_whole_day(monkeypatch):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(23, 10.0)))
    with pytest.raises(ValueError, match="argmax of an empty sequence"):
        calc._design_days()


@pytest.fixture(scope="module")
def office_result():
    calc = loads.BuildingLoads(typical_office(comfort_check=True))
    return calc, calc.run()


def test_result_shape_and_plain_python_values(office_result):
    calc, result = office_result
    assert list(result) == KEYS
    assert list(result["load_breakdown"]) == ["envelope", "solar", "internal", "ventilation"]
    assert all(type(v) is float for v in result["hourly_cooling_load"] + result["hourly_heating_load"])
    assert len(result["hourly_cooling_load"]) == len(result["hourly_heating_load"]) == 24
    assert type(result["peak_cooling_load_kw"]) is float and type(result["cooling_design_day"]) is int
    assert result["peak_cooling_load_kw"] == max(result["hourly_cooling_load"])
    assert result["peak_heating_load_kw"] == max(result["hourly_heating_load"])
    assert list(result["thermal_comfort"])[0] == "model"
    assert calc.run() == result  # nothing cached, nothing changed


def test_breakdown_is_the_cooling_day_at_the_peak_hour_and_sums_to_the_peak(office_result):
    calc, result = office_result
    day = calc._day_loads(result["cooling_design_day"], True)
    hour = int(np.argmax(day["net"]))
    for key, value in result["load_breakdown"].items():
        assert value == float(day[key][hour]) / 1000.0
    assert sum(result["load_breakdown"].values()) == pytest.approx(result["peak_cooling_load_kw"], rel=1e-12)
    net = day["envelope"] + day["solar"] + day["internal"] + day["ventilation"]
    np.testing.assert_array_equal(day["net"], net)


def test_day_loads_use_the_day_setpoint_and_the_constant_design_flow(monkeypatch):
    weather = make_weather(np.repeat([5.0, 25.0], 24), np.full(48, 40.0))
    calc, _ = loads_on(monkeypatch, weather, dcv_enabled=True)
    env = Spy(wraps=calc._envelope_flux)
    vent = Spy(wraps=calc._ventilation_flux)
    calc._envelope_flux, calc._ventilation_flux = env, vent
    calc._day_loads(1, False)
    (t_ext, t_int), _ = env.calls[0]
    np.testing.assert_array_equal(t_ext, np.full(24, 25.0))
    assert t_int == loads._T_HEAT
    (_, rh, t_int, flow), _ = vent.calls[0]
    np.testing.assert_array_equal(rh, np.full(24, 40.0))
    assert flow.dtype == np.float64 and (flow == calc._design_ventilation_flow_m3_h()).all()


class Scripted(loads.BuildingLoads):
    """Component loads scripted per hour, to pin the peak and clipping rules."""

    net_cool = np.zeros(24)
    net_heat = np.zeros(24)

    def _design_days(self):
        return np.int64(3), np.int64(7)

    def _day_loads(self, day, cooling):
        net = self.net_cool if cooling else self.net_heat
        zeros = np.zeros(24)
        return {"envelope": net / 2, "solar": net / 4, "internal": net / 4, "ventilation": zeros, "net": net}

    def ventilation_compliance(self):
        return {"checked": True}


def test_peaks_are_not_clipped_and_ties_take_the_earlier_hour(monkeypatch):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 10.0)))
    scripted = Scripted.__new__(Scripted)
    scripted.__dict__.update(calc.__dict__)
    scripted.net_cool = np.full(24, -2000.0)
    scripted.net_heat = np.full(24, 3000.0)
    comfort = Spy(returns={})
    scripted.thermal_comfort_check = comfort
    result = scripted.run()
    assert result["peak_cooling_load_kw"] == -2.0 and result["hourly_cooling_load"] == [0.0] * 24
    assert result["peak_heating_load_kw"] == -3.0 and result["hourly_heating_load"] == [0.0] * 24
    assert (result["cooling_design_day"], result["heating_design_day"]) == (3, 7)
    assert type(result["cooling_design_day"]) is int
    assert result["ventilation_compliance"] == {"checked": True}
    assert result["thermal_comfort"] is None and comfort.call_count == 0

    scripted.net_cool = np.zeros(24)
    scripted.net_cool[[5, 9]] = 4000.0
    scripted.net_cool[6] = -0.0
    breakdown = scripted.run()["load_breakdown"]
    assert breakdown == {"envelope": 2.0, "solar": 1.0, "internal": 1.0, "ventilation": 0.0}
    assert str(scripted.run()["hourly_cooling_load"][6]) == "0.0"


def test_two_instances_of_one_input_agree_and_leave_it_unchanged(monkeypatch):
    weather = make_weather(20.0 + 8.0 * np.sin(np.arange(72) / 4.0), solar=np.tile(
        np.clip(600.0 * np.sin((np.arange(24) - 6) / 12.0 * np.pi), 0.0, None), 3),
        climate_zones={"lat": 31.0})
    building = typical_office()
    before = building.model_dump()
    first, _ = loads_on(monkeypatch, weather, building=building)
    second, _ = loads_on(monkeypatch, weather, building=building)
    assert first.run() == second.run()
    assert building.model_dump() == before
