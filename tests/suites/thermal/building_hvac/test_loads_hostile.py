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
