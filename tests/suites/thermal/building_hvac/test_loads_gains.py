"""Window solar gains and internal gains."""

import sys
import types

import numpy as np
import pytest

from fakes import FakeEnvelope, Spy, make_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.suites.thermal.building_hvac import solar as real_solar
from pelorand.suites.thermal.building_hvac.models import Window

SOLAR = "pelorand.suites.thermal.building_hvac.solar"


def sunny_weather(days=3, climate_zones=None):
    hour = np.arange(24 * days) % 24
    ghi = np.clip(700.0 * np.sin((hour - 6) / 12.0 * np.pi), 0.0, None)
    return make_weather(np.full(24 * days, 20.0), solar=ghi, climate_zones=climate_zones)


@pytest.fixture
def fake_solar(monkeypatch):
    """A solar module in sys.modules whose three functions are recording spies of the real ones."""
    module = types.ModuleType(SOLAR)
    module.tilted_irradiance = Spy(wraps=real_solar.tilted_irradiance)
    module.solar_position = Spy(wraps=real_solar.solar_position)
    module.shgc_corrected = Spy(wraps=real_solar.shgc_corrected)
    monkeypatch.setitem(sys.modules, SOLAR, module)
    return module


def test_internal_gain_example_and_running_hour_index(monkeypatch):
    env = FakeEnvelope(lighting=lambda hour: 10.0 if hour < 30 else 20.0)
    calc, _ = loads_on(monkeypatch, make_weather(np.full(48, 20.0)), envelope=lambda weather: env,
                       floor_area_m2=100.0, lighting_power_density=10.0, equipment_power_density=15.0,
                       occupancy_density=0.1, schedule_template="retail")
    q = calc._internal_flux(40)
    assert q[0] == pytest.approx(3250.0, rel=1e-15) and q[35] == pytest.approx(6500.0, rel=1e-15)
    assert env.load_calls == [("retail", h) for h in range(40)]
    env.load_calls.clear()
    assert calc._internal_flux().size == 24 and calc._internal_flux(0).size == 0
    assert len(env.load_calls) == 24
    for bad, error in [(-1, "negative dimensions are not allowed"), (2.0, "got '2.0'")]:
        with pytest.raises((ValueError, TypeError), match=error):
            calc._internal_flux(bad)
        with pytest.raises((ValueError, TypeError), match=error):
            calc._dcv_flow_series(bad)


def test_internal_gain_needs_the_lighting_entry(monkeypatch):
    calc, _ = loads_on(monkeypatch, make_weather(np.full(24, 20.0)), envelope=lambda w: FakeEnvelope(lighting=None))
    with pytest.raises(KeyError, match="lighting"):
        calc._internal_flux()


def test_no_windows_means_zeros_and_no_solar_calls(monkeypatch, fake_solar):
    calc, _ = loads_on(monkeypatch, sunny_weather(), windows=[])
    assert calc._solar_flux(1, True).tolist() == [0.0] * 24
    assert calc._solar_flux_year().tolist() == [0.0] * 72
    assert fake_solar.tilted_irradiance.call_count == 0


def test_dark_hours_skip_the_sun_position_and_latitude_defaults(monkeypatch, fake_solar):
    calc, _ = loads_on(monkeypatch, sunny_weather(), windows=[Window(area=10.0, orientation="S")])
    q = calc._solar_flux(2, False)
    calls = fake_solar.tilted_irradiance.calls
    assert [c[0][:3] for c in calls] == [(39.9, 2, h) for h in range(24)]
    lit = [h for h in range(24) if real_solar.tilted_irradiance(39.9, 2, h, "S", 90.0, float(calc._weather.solar_series()[48 + h])) > 0.0]
    assert [c[0][2] for c in fake_solar.solar_position.calls] == lit
    assert all(q[h] == 0.0 for h in range(24) if h not in lit) and len(lit) > 6
    for h in lit:
        it = fake_solar.tilted_irradiance.calls[h][0]
        gain = 10.0 * real_solar.shgc_corrected(0.4, 90.0 - real_solar.solar_position(39.9, 2, h)[0]) * real_solar.tilted_irradiance(*it)
        assert q[h] == gain


def test_year_slices_equal_the_design_days(monkeypatch, fake_solar):
    windows = [Window(area=12.0, orientation="E"), Window(area=20.0, orientation="S", shgc=0.6),
               Window(area=5.0, orientation=200.0, tilt_deg=30.0)]
    calc, _ = loads_on(monkeypatch, sunny_weather(climate_zones={"lat": 23.1}), windows=windows)
    year = calc._solar_flux_year()
    assert fake_solar.tilted_irradiance.calls[0][0][:3] == (23.1, 0, 0)
    for day in range(3):
        np.testing.assert_array_equal(year[24 * day:24 * day + 24], calc._solar_flux(day, True))
        np.testing.assert_array_equal(calc._solar_flux(day, True), calc._solar_flux(day, False))


def test_solar_module_is_imported_at_each_call(monkeypatch):
    calc, _ = loads_on(monkeypatch, sunny_weather(), windows=[Window(area=1.0)])
    monkeypatch.setitem(sys.modules, SOLAR, None)
    with pytest.raises(ImportError):
        calc._solar_flux(0, True)
    with pytest.raises(ImportError):
        calc._solar_flux_year()
    module = types.ModuleType(SOLAR)
    module.tilted_irradiance = lambda *a: 100.0
    module.solar_position = lambda *a: (30.0,)
    module.shgc_corrected = lambda shgc, angle: shgc
    monkeypatch.setitem(sys.modules, SOLAR, module)
    with pytest.raises(ValueError, match=r"not enough values to unpack \(expected 2, got 1\)"):
        calc._solar_flux(0, True)
    module.solar_position = lambda *a: (30.0, 0.0)
    assert calc._solar_flux(0, True)[5] == 1.0 * 0.4 * 100.0


def test_short_solar_series_fails_at_the_first_window_hour_past_its_end(monkeypatch):
    calc, _ = loads_on(monkeypatch, sunny_weather(days=1), windows=[Window(area=1.0)])
    with pytest.raises(IndexError, match="index 0 is out of bounds"):
        calc._solar_flux(1, True)
