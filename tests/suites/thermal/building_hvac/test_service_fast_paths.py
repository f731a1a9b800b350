"""The compiled callers run the envelope and plant services' own code without
the Python call when they find the services themselves; through a Python
override that only delegates, every figure and error is the same."""

import numpy as np
import pytest

import reference.hvac_system as reference_plant
from fakes import typical_office
from fakes.oracle import assert_same_outcome
from fakes.schedules import LAB, replaced_by_its_own_value, user_schedules
from pelorand.core import building_envelope
from pelorand.core.building_envelope import SCHEDULE_TEMPLATES, EnvelopeModel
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


@pytest.mark.parametrize("attribute, value", [
    ("cycling_loss_coefficient", 1.0), ("cycling_loss_coefficient", 2.5), ("min_capacity_ratio", 0.0),
    ("temp_correction_k", float("inf")),
])
def test_a_plant_set_beyond_its_checks_as_the_plain_python_plant(monkeypatch, attribute, value):
    building = typical_office()
    hourly = loads.BuildingLoads(building).run_hourly()

    def energy_with(model_class):
        def made(**kwargs):
            model = model_class(**kwargs)
            setattr(model, attribute, value)  # after construction: not checked again
            return model
        monkeypatch.setattr(energy, "HVACSystemModel", made)
        return energy.run_energy_hourly(building, hourly)

    assert_same_outcome(lambda: energy_with(HVACSystemModel), lambda: energy_with(reference_plant.HVACSystemModel))


@pytest.mark.parametrize("constants", [{"MIN_LIFT_K": 45.0}, {"CHANGEOVER_C": 5.0}, {"CHANGEOVER_C": 25}])
def test_the_plant_reads_the_services_constants_at_each_run(monkeypatch, constants):
    import pelorand.core.hvac_system as plant

    building = typical_office()
    hourly = loads.BuildingLoads(building).run_hourly()
    base = energy.run_energy_hourly(building, hourly)
    for name, value in constants.items():
        monkeypatch.setattr(plant, name, value)
        monkeypatch.setattr(reference_plant, name, value)
    changed = energy.run_energy_hourly(building, hourly)
    assert changed != base
    monkeypatch.setattr(energy, "HVACSystemModel", reference_plant.HVACSystemModel)
    assert energy.run_energy_hourly(building, hourly) == changed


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


# ------------------------------------------- schedule templates of the user's own

LAB_TUPLES = (tuple(LAB[0]), tuple(LAB[1]), 25.0)


@pytest.mark.parametrize("lab", [LAB, LAB_TUPLES, (np.array(LAB[0]), np.array(LAB[1]), 25), replaced_by_its_own_value],
                         ids=["lists", "tuples", "arrays", "replaced by its own value"])
def test_a_template_of_the_users_own_gives_the_same_figures_through_python(delegating, lab):
    building = typical_office(schedule_template="lab")
    with user_schedules(lab=lab):
        direct = _results(building)
    delegating()
    with user_schedules(lab=lab):
        assert _results(building) == direct


def _switching_at(hour, switch):
    """The DCV people term, which runs ``switch`` (Python code between two hours) at ``hour``."""
    calls, people_term_of = [], loads.dcv_people_term_l_s

    def people_term(*args):
        calls.append(args)
        if len(calls) == hour + 1:
            switch()
        return people_term_of(*args)
    return people_term


@pytest.mark.parametrize("lab, switch", [
    (LAB_TUPLES, lambda: SCHEDULE_TEMPLATES.__setitem__("lab", SCHEDULE_TEMPLATES["hotel"])),
    (LAB, lambda: SCHEDULE_TEMPLATES.__setitem__("lab", SCHEDULE_TEMPLATES["hotel"])),
    (lambda table: (list(LAB[0]), list(LAB[1]), LAB[2]),  # its own lists, changed below
     lambda: SCHEDULE_TEMPLATES["lab"][0].__setitem__(slice(None), [0.0] * 24)),
    (LAB_TUPLES, lambda: SCHEDULE_TEMPLATES.pop("lab")),
], ids=["tuples replaced", "lists replaced", "a list changed in place", "deleted"])
def test_a_template_changed_mid_run_is_read_afresh(delegating, monkeypatch, lab, switch):
    def flows():
        calc = loads.BuildingLoads(typical_office(schedule_template="lab"))
        with user_schedules(lab=lab), monkeypatch.context() as patch:
            unchanged = list(calc._dcv_flow_series(72))
            patch.setattr(loads, "dcv_people_term_l_s", _switching_at(29, switch))
            try:
                return unchanged, list(calc._dcv_flow_series(72))
            except ValueError as error:
                return unchanged, str(error)

    unchanged, direct = flows()
    if isinstance(direct, str):
        assert direct.startswith("unknown schedule template 'lab'; known: office")
    else:  # the change made during hour 29 shows from hour 30 on
        assert direct[:30] == unchanged[:30] and direct[30:] != unchanged[30:]
    delegating()
    assert flows() == (unchanged, direct)


def test_a_built_in_template_replaced_is_the_one_used():
    def hourly(template):
        return loads.BuildingLoads(typical_office(schedule_template=template)).run_hourly()

    office = hourly("office")
    with user_schedules(office=SCHEDULE_TEMPLATES["hotel"]):
        assert hourly("office") == hourly("hotel") != office
    assert hourly("office") == office


def test_a_table_rebound_in_the_envelope_module_is_the_one_used(monkeypatch):
    building = typical_office(schedule_template="lab")
    with user_schedules(lab=LAB):
        expected = loads.BuildingLoads(building).run_hourly()
    monkeypatch.setattr(building_envelope, "SCHEDULE_TEMPLATES", {"lab": LAB})
    assert loads.BuildingLoads(building).run_hourly() == expected
