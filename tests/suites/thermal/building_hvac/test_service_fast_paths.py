"""The compiled callers run the envelope and plant services' own code without
the Python call when they find the services themselves; through a Python
override that only delegates, every figure and error is the same."""

import numpy as np
import pytest

from fakes import typical_office
from pelorand.core import building_envelope
from pelorand.core.building_envelope import EnvelopeModel
from pelorand.core.hvac_system import HVACSystemModel
from pelorand.suites.thermal.building_hvac import energy, loads
from pelorand.suites.thermal.building_hvac.pentraw import system_annual_energy


class DelegatingEnvelope(EnvelopeModel):
    calls = 0

    def _advance_cn(self, *args):
        DelegatingEnvelope.calls += 1
        return super()._advance_cn(*args)

    def internal_loads(self, *args):
        DelegatingEnvelope.calls += 1
        return super().internal_loads(*args)


class DelegatingPlant(HVACSystemModel):
    calls = 0

    def system_efficiency(self, fraction, t_out):
        DelegatingPlant.calls += 1
        return super().system_efficiency(fraction, t_out)


def _results(building):
    calc = loads.BuildingLoads(building)
    hourly = calc.run_hourly()
    return {
        "design": calc.run(),
        "hourly": hourly,
        "dcv": calc.run_hourly(dcv=True)["ventilation_flow_m3_h"],
        "energy": energy.run_energy_hourly(building, hourly),
        "doas": system_annual_energy(building.model_copy(update={"system_type": "doas"}), hourly, 0.0),
    }


@pytest.fixture
def delegating(monkeypatch):
    def install():
        monkeypatch.setattr(loads, "EnvelopeModel", DelegatingEnvelope)
        monkeypatch.setattr(building_envelope, "EnvelopeModel", DelegatingEnvelope)
        monkeypatch.setattr(energy, "HVACSystemModel", DelegatingPlant)
    return install


@pytest.mark.parametrize("overrides", [{}, {"schedule_template": "school", "system_type": "split", "city": "harbin"}])
def test_same_figures_through_python(delegating, overrides):
    building = typical_office(**overrides)
    direct = _results(building)
    delegating()
    DelegatingEnvelope.calls = DelegatingPlant.calls = 0
    assert _results(building) == direct
    # six envelope fluxes of 5 opaque elements x 312 steps; schedules: 2 design days, the gains
    # of both years, the DCV flow and the DOAS fan
    assert DelegatingEnvelope.calls == 6 * 5 * 312 + 2 * 24 + 4 * 8760
    assert DelegatingPlant.calls > 1000


@pytest.mark.parametrize("call", [
    lambda calc: calc._internal_flux(),
    lambda calc: calc._dcv_flow_series(3),
    lambda calc: system_annual_energy(calc._input.model_copy(update={"system_type": "doas"}),
                                      {"hourly_cooling_load_kw": [1.0], "hourly_heating_load_kw": [0.0],
                                       "peak_cooling_load_kw": 1.0}, 0.0),
])
def test_same_errors_through_python(delegating, call):
    calc = loads.BuildingLoads(typical_office(schedule_template="castle"))
    with pytest.raises(ValueError) as direct:
        call(calc)
    delegating()
    calc = loads.BuildingLoads(typical_office(schedule_template="castle"))
    with pytest.raises(ValueError, match=f"^{direct.value}$"):
        call(calc)
    assert str(direct.value).startswith("unknown schedule template 'castle'; known: office")


def test_a_plant_whose_parameters_changed_is_read_afresh(monkeypatch):
    building = typical_office()
    hourly = loads.BuildingLoads(building).run_hourly()
    base = energy.run_energy_hourly(building, hourly)["annual_total_energy_kwh"]

    class Doubled(HVACSystemModel):
        pass

    def doubled_cop(**kwargs):
        model = HVACSystemModel(**kwargs)
        model.rated_cop = 2.0 * model.rated_cop
        return model

    monkeypatch.setattr(energy, "HVACSystemModel", doubled_cop)
    assert energy.run_energy_hourly(building, hourly)["annual_total_energy_kwh"] == pytest.approx(base / 2.0, rel=1e-14)
    monkeypatch.setattr(energy, "HVACSystemModel", lambda **kwargs: Doubled(**kwargs))
    assert energy.run_energy_hourly(building, hourly)["annual_total_energy_kwh"] == base


def test_a_nan_weather_hour_fails_the_plant_as_it_would_through_python(monkeypatch):
    building = typical_office()
    hourly = loads.BuildingLoads(building).run_hourly()
    weather = energy.load_city(building.city)
    t = weather.temperature_series().copy()
    t[int(np.argmax(hourly["hourly_cooling_load_kw"]))] = np.nan

    class NanWeather:
        def temperature_series(self):
            return t

    monkeypatch.setattr(energy, "load_city", lambda *a, **k: NanWeather())
    with pytest.raises(ValueError, match="^t_out must be finite, got nan$"):
        energy.run_energy_hourly(building, hourly)
    monkeypatch.setattr(energy, "HVACSystemModel", DelegatingPlant)
    with pytest.raises(ValueError, match="^t_out must be finite, got nan$"):
        energy.run_energy_hourly(building, hourly)
