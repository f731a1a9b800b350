"""The loads with the compiled solar and psychrometric services: today's
figures (the plain-Python services swapped in, in the same run), the calls a
replaced service still receives, and errors in the order the calls raise them."""

import numpy as np
import pytest

from fakes import Spy, make_weather
from fakes.loads_setup import loads_on
from fakes.oracle import outcome, reference_services, same_bits
from pelorand.core.weather_data import CITIES
from pelorand.suites.thermal.building_hvac import loads, solar
from pelorand.suites.thermal.building_hvac.design import hvac_design
from pelorand.suites.thermal.building_hvac.energy import run_energy_hourly
from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput, Window

# Every compass point, a numeric azimuth, a roof light and glazing of other SHGCs.
WINDOWS = [Window(area=30.0, orientation=o) for o in ("N", "NE", "E", "SE", "S", "SW", "W", "NW")] + [
    Window(area=12.0, orientation=200.0, tilt_deg=30.0, shgc=0.7), Window(area=8.0, orientation="s", tilt_deg=0.0, shgc=0.25)]


def figures(inp):
    calc = loads.BuildingLoads(inp)
    hourly = {dcv: calc.run_hourly(dcv=dcv) for dcv in (False, True)}
    return {
        "design": hvac_design(inp).model_dump(),
        "hourly": hourly,
        "energy": {dcv: run_energy_hourly(inp, result) for dcv, result in hourly.items()},
        "savings": calc.dcv_ventilation_savings(),
    }


@pytest.mark.parametrize("city", sorted(CITIES))
def test_figures_of_the_five_cities_are_today_s(city):
    inp = BuildingHVACInput(city=city, windows=WINDOWS) if city == "beijing" else BuildingHVACInput(city=city)
    new = figures(inp)
    with reference_services():
        today = figures(inp)
    assert same_bits(new, today)


def sunny(days=3, lat=None):
    hour = np.arange(24 * days) % 24
    ghi = np.clip(700.0 * np.sin((hour - 6) / 12.0 * np.pi), 0.0, None)
    return make_weather(np.full(24 * days, 20.0), solar=ghi, climate_zones=None if lat is None else {"lat": lat})


def test_a_replaced_solar_function_gets_loads_own_calls_and_the_others_stay_compiled(monkeypatch):
    calc, _ = loads_on(monkeypatch, sunny(), windows=WINDOWS[:3])
    expected = calc._solar_flux_year()
    spy = Spy(wraps=solar.shgc_corrected)
    monkeypatch.setattr(solar, "shgc_corrected", spy)
    assert same_bits(calc._solar_flux_year(), expected)
    lit = sum(solar.tilted_irradiance(39.9, k // 24, k % 24, w.orientation, w.tilt_deg, calc._weather.solar_series()[k]) > 0.0
              for k in range(72) for w in WINDOWS[:3])
    assert spy.call_count == lit > 0
    assert [args[0] for args, _ in spy.calls[:3]] == [0.4, 0.4, 0.4]


def test_a_replaced_psychrometric_function_is_called_every_hour(monkeypatch):
    calc, _ = loads_on(monkeypatch, sunny(days=1))
    t, rh, flow = np.linspace(-5.0, 35.0, 24), np.full(24, 60.0), np.full(24, 1000.0)
    expected = calc._ventilation_flux(t, rh, 26.0, flow)
    spy = Spy(wraps=loads.mixing_ratio)
    monkeypatch.setattr(loads, "mixing_ratio", spy)
    assert same_bits(calc._ventilation_flux(t, rh, 26.0, flow), expected)
    assert spy.call_count == 25 and type(spy.calls[0][0][0]) is float


def window(**fields):
    """A window record that skips validation, as a caller's own object could."""
    return Window.model_construct(**{"area": 10.0, "orientation": "S", "shgc": 0.4, "tilt_deg": 90.0, **fields})


@pytest.mark.parametrize("weather, windows", [
    # Latitude out of range: the first window-hour fails.
    (sunny(lat=95.0), [window()]),
    # A bad orientation fails at hour 0, a bad SHGC at the first lit hour: the
    # design day goes window by window, the year hour by hour.
    (sunny(), [window(shgc=1.5), window(orientation="UP")]),
    (sunny(), [window(), window(tilt_deg=-1.0)]),
    (sunny(), [window(orientation=float("nan"))]),
    # Plain values converted once, and other values passed to each call, agree.
    (sunny(), [window(orientation=np.float64(135.0), tilt_deg=np.float32(60.0)), window(orientation=True, shgc=1)]),
])
def test_window_gains_and_their_errors_are_today_s(monkeypatch, weather, windows):
    calc, _ = loads_on(monkeypatch, weather, windows=[window()])
    calc._input = calc._input.model_copy(update={"windows": windows})
    calls = [lambda: calc._solar_flux(1, True), calc._solar_flux_year]
    new = [outcome(call) for call in calls]
    with reference_services():
        today = [outcome(call) for call in calls]
    assert same_bits(new, today), (new, today)


def test_ventilation_errors_are_today_s(monkeypatch):
    calc, _ = loads_on(monkeypatch, sunny(days=1))
    cases = [(np.array([20.0, 250.0]), np.full(2, 50.0), np.full(2, 100.0)),  # out of the saturation range
             (np.array([20.0, 21.0, 22.0]), np.full(2, 50.0), np.full(3, 100.0)),  # humidity too short
             (np.array([20.0, 21.0, 22.0]), np.full(3, 50.0), np.full(2, 100.0))]  # flow too short
    new = [outcome(calc._ventilation_flux, t, rh, 26.0, flow) for t, rh, flow in cases]
    with reference_services():
        today = [outcome(calc._ventilation_flux, t, rh, 26.0, flow) for t, rh, flow in cases]
    assert same_bits(new, today) and [kind for kind, _ in new] == [ValueError, IndexError, IndexError]
