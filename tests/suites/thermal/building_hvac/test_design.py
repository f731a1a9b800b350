"""The design pipeline: stage order and arguments, sizing, the result, end to end."""

import warnings

import pytest

from fakes import Spy, import_failure, typical_office
from pelorand.core.weather_data import CITIES
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.building_hvac import compliance, design, energy, glessin, loads, models
from pelorand.suites.thermal.building_hvac.compliance import ComplianceError

FIELDS = ["peak_cooling_load_kw", "peak_heating_load_kw", "hourly_cooling_load", "hourly_heating_load", "load_breakdown",
          "annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh", "eui_kwh_m2",
          "recommended_chiller_capacity_kw", "recommended_boiler_capacity_kw", "glessin_psi_values", "compliance",
          "compliance_meta"]


@pytest.fixture
def stages(monkeypatch):
    """Replace the four stages and the result model by recorders; returns the shared call log."""
    log = []
    loads_result = {"peak_cooling_load_kw": "12.5", "peak_heating_load_kw": 8, "hourly_cooling_load": ["c"],
                    "hourly_heating_load": ["h"], "load_breakdown": {"solar": 1.0}}
    energy_result = {"annual_cooling_energy_kwh": 1, "annual_heating_energy_kwh": "2.5", "annual_total_energy_kwh": 3.5,
                     "eui_kwh_m2": 0.0035, "peak_cooling_load_kw": 999.0, "peak_heating_load_kw": 999.0}
    compliance_result = {"compliance": {"gb50189": {}}, "compliance_meta": {"gb50189": {}}}

    def stage(name, result):
        return lambda *args, **kwargs: log.append((name, args, kwargs)) or result

    monkeypatch.setattr(design, "run_loads", stage("loads", loads_result))
    monkeypatch.setattr(design, "run_energy", stage("energy", energy_result))
    monkeypatch.setattr(design, "run_glessin", stage("glessin", {"used_fem": False}))
    monkeypatch.setattr(design, "run_compliance", stage("compliance", compliance_result))
    monkeypatch.setattr(design, "BuildingHVACResult", lambda **kwargs: log.append(("result", (), kwargs)) or "result")
    return log, loads_result, energy_result, compliance_result


def test_module_set_up():
    assert design.__all__ == ["hvac_design"]
    assert design._ENG == load_key_values("hvac_design_conditions")
    assert (design.run_loads, design.run_energy, design.run_glessin, design.run_compliance) == (
        loads.run_loads, energy.run_energy, glessin.run_glessin, compliance.run_compliance)
    assert design.BuildingHVACResult is models.BuildingHVACResult


def test_stages_in_order_with_positional_arguments(stages, monkeypatch):
    log, loads_result, energy_result, compliance_result = stages
    monkeypatch.setattr(design, "_ENG", {"equipment_sizing_margin": "2"})
    building, standards = typical_office(), []
    assert design.hvac_design(building, standards) == "result"
    assert [(name, args, kwargs) for name, args, kwargs in log[:4]] == [
        ("loads", (building,), {}), ("energy", (building, loads_result), {}), ("glessin", (building,), {}),
        ("compliance", (building, loads_result, energy_result, standards), {})]
    assert log[1][1][1] is loads_result and log[3][1][3] is standards
    kwargs = log[4][2]
    assert list(kwargs) == FIELDS
    # peaks from the loads result (not the energy result's copies), floats; capacities = peak x margin
    assert kwargs["peak_cooling_load_kw"] == 12.5 and kwargs["recommended_chiller_capacity_kw"] == 25.0
    assert kwargs["peak_heating_load_kw"] == 8.0 and kwargs["recommended_boiler_capacity_kw"] == 16.0
    assert [type(kwargs[k]) for k in FIELDS[5:9]] == [float] * 4 and kwargs["annual_heating_energy_kwh"] == 2.5
    assert kwargs["hourly_cooling_load"] is loads_result["hourly_cooling_load"]
    assert kwargs["compliance"] is compliance_result["compliance"]
    assert kwargs["glessin_psi_values"] is None  # the bridge stage gave no values
    design.hvac_design(design_input=building)
    assert log[-2][1][3] is None  # standards absent: passed on as such


def test_margin_read_after_every_stage(stages, monkeypatch):
    log = stages[0]
    monkeypatch.setattr(design, "_ENG", {})
    with pytest.raises(KeyError, match="equipment_sizing_margin"):
        design.hvac_design(typical_office())
    assert [entry[0] for entry in log] == ["loads", "energy", "glessin", "compliance"]
    assert import_failure("pelorand.suites.thermal.building_hvac.design",
                          missing={"hvac_design_conditions": ["equipment_sizing_margin"]}) == ("no error", ())


def test_a_failing_stage_stops_the_pipeline(stages, monkeypatch):
    log = stages[0]
    monkeypatch.setattr(design, "run_glessin", Spy(raises=RuntimeError("bridge stage failed")))
    with pytest.raises(RuntimeError, match="bridge stage failed"):
        design.hvac_design(typical_office())
    assert [entry[0] for entry in log] == ["loads", "energy"]


def test_the_peaks_are_read_from_the_loads_result_as_it_stands_after_the_stages(stages, monkeypatch):
    _, loads_result, _, compliance_result = stages
    monkeypatch.setattr(design, "run_compliance", lambda *args: loads_result.clear() or compliance_result)
    with pytest.raises(KeyError, match="peak_cooling_load_kw"):
        design.hvac_design(typical_office())


def test_an_unknown_standard_fails_after_the_first_three_stages():
    building = typical_office(use_fem_glessin=True)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(ComplianceError, match="unknown standard 'GB50189'"):
            design.hvac_design(building, ["GB50189"])
    assert [str(w.message) for w in caught] == [
        "use_fem_glessin=true but FEniCSx is unavailable: using EN ISO 14683 default Psi values"]


@pytest.mark.parametrize("city", list(CITIES))
def test_typical_office_in_every_city(city):
    building = typical_office(city=city)
    result = design.hvac_design(building)
    margin = float(design._ENG["equipment_sizing_margin"])
    assert isinstance(result, models.BuildingHVACResult)
    assert result.recommended_chiller_capacity_kw == result.peak_cooling_load_kw * margin
    assert result.recommended_boiler_capacity_kw == result.peak_heating_load_kw * margin
    assert result.eui_kwh_m2 == pytest.approx(result.annual_total_energy_kwh / building.floor_area_m2, rel=1e-12)
    assert result.glessin_psi_values == {} and list(result.compliance) == ["gb50189", "ashrae_901"]
    assert len(result.hourly_cooling_load) == 24 and result.peak_cooling_load_kw > 0.0
    if city == "beijing":
        assert design.hvac_design(building, []).compliance == result.compliance
