"""Building loads under hostile use: None where a truth value is taken, and
series resized by Python services while a loop reads them."""

import numpy as np
import pytest

from fakes import make_weather, typical_office
from fakes.loads_setup import loads_on
from pelorand.suites.thermal.building_hvac import loads


def week():
    hours = 24 * 7
    t = 10.0 + 25.0 * (np.arange(hours) % 24) / 23.0
    return make_weather(t, np.full(hours, 60.0), 400.0 * np.sin(np.pi * (np.arange(hours) % 24) / 24.0) ** 2)


@pytest.fixture
def calc(monkeypatch):
    return loads_on(monkeypatch, week())[0]


def test_none_is_a_false_truth_value(calc):
    assert calc._ventilation_flow_series(5, None).tolist() == calc._ventilation_flow_series(5, False).tolist()
    assert calc._ventilation_annual_kwh(None) == calc._ventilation_annual_kwh(False)
    assert calc._solar_flux(1, None).tolist() == calc._solar_flux(1, False).tolist()
    heating = calc._day_loads(1, False)
    assert {k: v.tolist() for k, v in calc._day_loads(1, None).items()} == {k: v.tolist() for k, v in heating.items()}


def test_run_hourly_with_dcv_enabled_none(calc, monkeypatch):
    inp = typical_office().model_copy(update={"dcv_enabled": None})
    assert loads_on(monkeypatch, week(), building=inp)[0].run_hourly() == calc.run_hourly(dcv=False)


class Enough(Exception):
    pass


def owned_series(n):
    # 40 MB: a buffer of its own mapping, so shrinking it unmaps everything
    # past its first page.
    return np.linspace(-5.0, 35.0, n).copy()


def test_ventilation_flux_reads_outdoor_temperatures_a_service_cannot_free(calc, monkeypatch):
    t_ext = owned_series(5_000_000)
    original = t_ext.copy()
    seen = []
    real = loads.enthalpy

    def enthalpy(t, w):
        if len(seen) == 1:  # the indoor state came first
            t_ext.resize(1, refcheck=False)
        seen.append(t)
        if len(seen) == 2001:
            raise Enough
        return real(t, w)

    monkeypatch.setattr(loads, "enthalpy", enthalpy)
    with pytest.raises(Enough):
        calc._ventilation_flux(t_ext, np.full(3000, 60.0), 26.0, np.full(3000, 1000.0))
    assert seen[1:] == original[: len(seen) - 1].tolist()


def test_envelope_flux_reads_outdoor_temperatures_a_service_cannot_free(calc):
    # The window term reads the outdoor series after the wall and roof terms
    # have called the (replaced) response-factor superposition.
    n = 5_000_000
    calc._ctf_flux = lambda y, z, t, t_int: np.zeros(n)
    expected = calc._envelope_flux(owned_series(n), 20.0)
    t_ext = owned_series(n)

    def ctf_flux(y, z, t, t_int):
        t_ext.resize(1, refcheck=False)
        return np.zeros(n)

    calc._ctf_flux = ctf_flux
    assert np.array_equal(calc._envelope_flux(t_ext, 20.0), expected)


def test_response_factor_superposition_reads_a_series_a_conversion_cannot_free(calc):
    # Converting z (an element's __float__) shrinks y, which is read after.
    y = owned_series(5_000_000)
    expected = loads.BuildingLoads._ctf_flux(y.copy(), [0.5, 0.5], np.full(3, 10.0), 20.0)

    class Shrinks(float):
        def __float__(self):
            y.resize(1, refcheck=False)
            return 0.5

    result = loads.BuildingLoads._ctf_flux(y, [Shrinks(0.5), 0.5], np.full(3, 10.0), 20.0)
    assert np.array_equal(result, expected)


class ShrinksOnConversion:
    """An array-like whose conversion shrinks another series first."""

    def __init__(self, victim, values):
        self.victim, self.values = victim, values

    def __array__(self, dtype=None, copy=None):
        self.victim.resize(1, refcheck=False)
        return self.values


def test_design_day_net_load_adds_terms_in_order(calc):
    # -envelope is taken before the solar gain is converted, as Python adds them.
    n = 5_000_000
    envelope = owned_series(n)
    first = envelope[0]
    calc._envelope_flux = lambda t_ext, t_int: envelope
    calc._solar_flux = lambda day, cooling: ShrinksOnConversion(envelope, np.ones(n))
    calc._internal_flux = lambda: np.zeros(n)
    calc._ventilation_flux = lambda t_ext, rh, t_int, flow: np.zeros(n)
    net = calc._day_loads(1, True)["net"]
    assert net.shape == (n,) and net[0] == 1.0 - first and net[-1] == 1.0 - 35.0


def test_annual_ventilation_sums_read_each_series_at_once(calc):
    n = 5_000_000
    fluxes = []

    def ventilation_flux(t_ext, rh, t_int, flow):
        if fluxes:
            fluxes[0].resize(1, refcheck=False)  # the second call shrinks the first result
            fluxes.append(np.zeros(n))
        else:
            fluxes.append(np.full(n, 1000.0))
        return fluxes[-1]

    calc._ventilation_flow_series = lambda n_hours, dcv: np.zeros(n_hours)
    calc._ventilation_flux = ventilation_flux
    assert calc._ventilation_annual_kwh(False) == 1.0  # the cooling series as it stands after the second call


def test_hourly_ventilation_load_reads_each_series_at_once(calc):
    hours = 24 * 7
    vent_cool = np.full(hours, 2000.0)
    calls = []

    def ventilation_flux(t_ext, rh, t_int, flow):
        calls.append(t_int)
        if len(calls) == 1:
            return vent_cool
        return ShrinksOnConversion(vent_cool, np.full(hours, -1000.0))

    calc._ventilation_flux = ventilation_flux
    result = calc.run_hourly()
    # As in Python, the heating net load converts the heating series (which
    # shrinks the cooling series) before the annual sums read the series.
    assert result["annual_ventilation_load_kwh"] == 2.0 + 1.0 * hours


@pytest.mark.parametrize("field, value, match", [
    ("area", float("nan"), r"^envelope load of the cooling design day at hour 0 must be finite, got nan$"),
    ("u_value", float("inf"), r"^envelope load of the cooling design day at hour 0 must be finite, got -inf$"),
])
def test_a_non_finite_window_is_no_design_load(monkeypatch, field, value, match):
    # model_copy does not validate: the variant reaches the calculation as it is.
    base = typical_office()
    window = base.windows[0].model_copy(update={field: value})
    building = base.model_copy(update={"windows": [window, *base.windows[1:]]})
    calc = loads_on(monkeypatch, week(), building=building)[0]
    with pytest.raises(ValueError, match=match):
        calc.run()
    with pytest.raises(ValueError, match=match.replace("of the cooling design day", "at the cooling setpoint")):
        calc.run_hourly()


def test_a_non_finite_air_flow_is_no_hourly_load(calc):
    calc._ventilation_flow_series = lambda n_hours, dcv: np.full(n_hours, np.nan)
    with pytest.raises(ValueError, match=r"^ventilation load at the cooling setpoint at hour 0 must be finite, got nan$"):
        calc.run_hourly()
    calc._ventilation_flux = lambda t_ext, rh, t_int, flow: np.zeros(len(t_ext))
    with pytest.raises(ValueError, match=r"^ventilation flow at hour 0 must be finite, got nan$"):
        calc.run_hourly()


def test_finite_components_that_overflow_are_no_annual_load(calc):
    calc._solar_flux_year = lambda: np.full(24 * 7, 1e308)
    calc._internal_flux = lambda n_hours=24: np.full(n_hours, 1e308)
    with pytest.raises(ValueError, match=r"^hourly cooling load at hour \d+ must be finite, got inf$"):
        calc.run_hourly()
