"""Full-year hourly loads, and end-to-end runs in every shipped city."""

import numpy as np
import pytest

from fakes import Spy, make_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac import loads

KEYS = ["hourly_cooling_load_kw", "hourly_heating_load_kw", "annual_cooling_load_kwh", "annual_heating_load_kwh",
        "peak_cooling_load_kw", "peak_heating_load_kw", "ventilation_flow_m3_h", "annual_ventilation_load_kwh"]


class Scripted(loads.BuildingLoads):
    """Net loads fixed per hour: envelope and ventilation zero, the gains carry the net."""

    gains = None

    def _solar_flux_year(self):
        return self.gains

    def _internal_flux(self, n_hours=24):
        return np.zeros(n_hours)

    def _envelope_flux(self, t_ext, t_int):
        return np.zeros(len(t_ext))

    def _ventilation_flux(self, t_ext, rh, t_int, flow_m3_h):
        return np.zeros(len(t_ext))


def scripted(monkeypatch, t, gains):
    calc, _ = loads_on(monkeypatch, make_weather(np.asarray(t, dtype=float)))
    s = Scripted.__new__(Scripted)
    s.__dict__.update(calc.__dict__)
    s.gains = np.asarray(gains, dtype=float)
    return s


def test_deadband_bounds_are_inclusive_and_loads_never_negative(monkeypatch):
    # balance temperatures of the packaged table: cooling 22, heating 15
    t = [22.0, 15.0, 18.0, 30.0, 10.0, 18.0]
    gains = [5000.0, -4000.0, 7000.0, -1000.0, 2000.0, -3000.0]
    result = scripted(monkeypatch, t, gains).run_hourly()
    assert list(result) == KEYS
    assert result["hourly_cooling_load_kw"] == [5.0, 0.0, 0.0, 0.0, 0.0, 0.0]
    assert result["hourly_heating_load_kw"] == [0.0, 4.0, 0.0, 0.0, 0.0, 0.0]
    assert (result["annual_cooling_load_kwh"], result["peak_heating_load_kw"]) == (5.0, 4.0)
    assert all(type(v) is float for v in result["ventilation_flow_m3_h"])


def test_overlapping_balance_temperatures_and_reading_them_at_each_call(monkeypatch):
    calc = scripted(monkeypatch, [18.0, 18.0], [3000.0, -2000.0])
    eng = dict(loads._ENG, cooling_balance_temperature_c=16.0, heating_balance_temperature_c="20")
    monkeypatch.setattr(loads, "_ENG", eng)
    result = calc.run_hourly()
    assert result["hourly_cooling_load_kw"] == [3.0, 0.0] and result["hourly_heating_load_kw"] == [0.0, 2.0]
    del eng["heating_balance_temperature_c"]
    solar = Spy(wraps=calc._solar_flux_year)
    calc._solar_flux_year = solar
    with pytest.raises(KeyError, match="heating_balance_temperature_c"):
        calc.run_hourly()
    assert solar.call_count == 1  # the series were computed before the key was read


def test_net_loads_of_another_length_broadcast_over_the_deadband(monkeypatch):
    calc = scripted(monkeypatch, [30.0, 18.0, 10.0], [4000.0])
    for name in ("_envelope_flux", "_internal_flux", "_ventilation_flux"):
        setattr(calc, name, lambda *args, **kwargs: np.zeros(1))
    result = calc.run_hourly()
    assert result["hourly_cooling_load_kw"] == [4.0, 0.0, 0.0] and result["hourly_heating_load_kw"] == [0.0] * 3
    calc.gains = np.array([4000.0, 0.0])
    for name in ("_envelope_flux", "_internal_flux", "_ventilation_flux"):
        setattr(calc, name, lambda *args, **kwargs: np.zeros(2))
    with pytest.raises(ValueError, match=r"broadcast together with shapes \(3,\) \(2,\) \(\) $"):
        calc.run_hourly()


def test_no_cooling_hour_gives_zero_totals(monkeypatch):
    result = scripted(monkeypatch, [0.0] * 5, [9000.0] * 5).run_hourly()
    assert result["hourly_cooling_load_kw"] == [0.0] * 5
    assert result["annual_cooling_load_kwh"] == result["peak_cooling_load_kw"] == 0.0


@pytest.mark.parametrize("enabled, dcv, expected", [(False, None, False), (True, None, True), (True, False, False),
                                                     (False, True, True), (True, 0, 0)])
def test_dcv_is_tri_state(monkeypatch, enabled, dcv, expected):
    calc = scripted(monkeypatch, [20.0] * 3, [0.0] * 3)
    flow = Spy(returns=np.array([1.0, 2.0, 3.0]))
    calc._ventilation_flow_series = flow
    calc._input = typical_office(dcv_enabled=enabled)
    args = () if dcv is None else (dcv,)
    result = calc.run_hourly(*args)
    assert flow.calls == [((3,), {"dcv": expected})] and type(flow.calls[0][1]["dcv"]) is type(expected)
    assert result["ventilation_flow_m3_h"] == [1.0, 2.0, 3.0]


def test_hourly_matches_the_day_synthesis_and_the_ventilation_total(monkeypatch):
    hours = 24 * 4
    hour = np.arange(hours) % 24
    t = 12.0 + 14.0 * np.sin((hour - 9) / 24.0 * 2 * np.pi) + np.repeat([0.0, 4.0, -6.0, 2.0], 24)
    ghi = np.clip(650.0 * np.sin((hour - 6) / 12.0 * np.pi), 0.0, None)
    calc, _ = loads_on(monkeypatch, make_weather(t, np.full(hours, 55.0), ghi, {"lat": 35.0}))
    result = calc.run_hourly(dcv=True)
    assert result["annual_ventilation_load_kwh"] == calc._ventilation_annual_kwh(True)
    cool = np.array(result["hourly_cooling_load_kw"])
    assert result["annual_cooling_load_kwh"] == float(np.sum(cool))
    assert result["peak_cooling_load_kw"] == float(cool.max())
    # the solar and internal gains of a year slice are the design day's, to the bit
    year = calc._solar_flux_year()
    np.testing.assert_array_equal(year[48:72], calc._solar_flux(2, True))


@pytest.fixture(scope="module")
def city_runs():
    runs = {}
    for city in CITIES:
        calc = loads.BuildingLoads(typical_office(city=city))
        runs[city] = (calc.run(), calc.run_hourly())
    return runs


def test_every_city_gives_plausible_peaks(city_runs):
    for city, (design, hourly) in city_runs.items():
        assert 10.0 < design["peak_cooling_load_kw"] < 300.0, city
        assert 0.0 < design["peak_heating_load_kw"] < 300.0, city
        assert len(hourly["hourly_cooling_load_kw"]) == 8760
        # the hourly peaks sit on or near the design-day peaks
        assert hourly["peak_cooling_load_kw"] <= design["peak_cooling_load_kw"] * 1.25, city
        assert hourly["peak_heating_load_kw"] <= design["peak_heating_load_kw"] * 1.25, city
    assert city_runs["harbin"][0]["peak_heating_load_kw"] > city_runs["guangzhou"][0]["peak_heating_load_kw"]
    assert city_runs["harbin"][1]["annual_heating_load_kwh"] > city_runs["guangzhou"][1]["annual_heating_load_kwh"]
    assert city_runs["guangzhou"][1]["annual_cooling_load_kwh"] > city_runs["harbin"][1]["annual_cooling_load_kwh"]
