"""The compiled callers run the envelope and plant services' own code without
the Python call when they find the services themselves; through a Python
override that only delegates, every figure and error is the same."""

import signal
import time

import numpy as np
import pytest

import reference.building_envelope as reference_envelope
import reference.hvac_system as reference_plant
from fakes import typical_office
from fakes.oracle import assert_same_outcome, reference_envelope_and_plant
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


def _own_lists(table):
    """The lab template in lists of its own (which a test may change in place)."""
    return list(LAB[0]), list(LAB[1]), LAB[2]


@pytest.mark.parametrize("lab, switch", [
    (LAB_TUPLES, lambda: SCHEDULE_TEMPLATES.__setitem__("lab", SCHEDULE_TEMPLATES["hotel"])),
    (LAB, lambda: SCHEDULE_TEMPLATES.__setitem__("lab", SCHEDULE_TEMPLATES["hotel"])),
    (_own_lists, lambda: SCHEDULE_TEMPLATES["lab"][0].__setitem__(slice(None), [0.0] * 24)),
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


# Tables whose answer changes at each read: a Python function reads its table
# at each hour, so must the compiled callers. The answers cycle through three
# templates of different shapes.
_ANSWERS = (reference_envelope.SCHEDULE_TEMPLATES["office"], LAB, reference_envelope.SCHEDULE_TEMPLATES["hotel"])


class _AnsweringTable(dict):
    """A table whose own lookup gives the next answer at each read."""

    def __init__(self):
        super().__init__(lab=_ANSWERS[0])
        self.reads = 0

    def __getitem__(self, name):
        self.reads += 1
        return _ANSWERS[self.reads % len(_ANSWERS)]


class _TurningEntry(tuple):
    """A template whose unpacking gives the next answer each time."""

    def __new__(cls):
        self = super().__new__(cls, _ANSWERS[0])
        self.reads = 0
        return self

    def __iter__(self):
        self.reads += 1
        return iter(_ANSWERS[self.reads % len(_ANSWERS)])


@pytest.mark.parametrize("table", [_AnsweringTable, lambda: {"lab": _TurningEntry()}],
                         ids=["a dict subclass's own lookup", "a tuple subclass's own unpacking"])
def test_a_table_with_its_own_lookup_is_read_at_each_hour_as_through_python(monkeypatch, table):
    hours = 300
    building = typical_office(schedule_template="lab")
    doas = building.model_copy(update={"system_type": "doas"})
    loads_of_hours = {"hourly_cooling_load_kw": np.ones(hours), "hourly_heating_load_kw": np.zeros(hours),
                      "peak_cooling_load_kw": 1.0}

    def run():
        gains = loads.BuildingLoads(building)
        monkeypatch.setattr(building_envelope, "SCHEDULE_TEMPLATES", table())
        monkeypatch.setattr(reference_envelope, "SCHEDULE_TEMPLATES", table())
        internal = gains._internal_flux(hours)
        fan = system_annual_energy(doas, loads_of_hours, 0.0)["fan_kwh"]
        return list(internal), fan

    compiled = run()
    with reference_envelope_and_plant():
        expected = run()
    assert compiled == expected


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer on this platform")
def test_a_template_edited_by_a_signal_handler_in_the_doas_loop_is_read_afresh():
    """The DOAS hour loop runs no Python code but the signal handlers, every
    0.05 s: a handler that empties the template's own lists there stops the
    fan from that hour on, as it would between two Python calls."""
    building = typical_office(schedule_template="lab", system_type="doas")

    def fan_kwh(hours):
        return doas_fan({"hourly_cooling_load_kw": np.broadcast_to(1.0, hours),
                         "hourly_heating_load_kw": np.broadcast_to(0.0, hours), "peak_cooling_load_kw": 1.0})

    def doas_fan(series):
        return system_annual_energy(building, series, 0.0)["fan_kwh"]

    def fan_hours(hours):
        return round(fan_kwh(hours) / fan_of_an_hour)

    def in_the_loop(frame):
        # At a signal check of the compiled loop: in doas_fan's call (past the
        # function's entry), with no Python frame in between but those of
        # compiled functions.
        while frame is not None and frame.f_code is not doas_fan.__code__:
            if not frame.f_code.co_filename.startswith("<compiled "):
                return False
            frame = frame.f_back
        return frame is not None and frame.f_lineno > frame.f_code.co_firstlineno

    def empty_lists(signum, frame):
        if in_the_loop(frame):
            signal.setitimer(signal.ITIMER_REAL, 0)
            for fractions in SCHEDULE_TEMPLATES["lab"][:2]:
                fractions[:] = [0.0] * 24

    with user_schedules(lab=_own_lists):  # every hour occupied
        fan_of_an_hour = fan_kwh(1)
        # Long enough for several signal checks, on this machine.
        hours = 2 ** 20
        start = time.perf_counter()
        assert fan_hours(hours) == hours
        hours = int(min(max(hours * 0.25 / (time.perf_counter() - start), hours), 2 ** 22))
        previous = signal.signal(signal.SIGALRM, empty_lists)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
            ran = fan_hours(hours)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)
    assert 0 < ran < hours
