"""Module set-up, construction, call-time lookups and subclassing of the loads calculator."""

from types import SimpleNamespace

import numpy as np
import pytest

from fakes import import_failure, make_weather, run_python, typical_office
from fakes.loads_setup import loads_on
from pelorand.core.building_envelope import Construction, EnvelopeModel, Layer
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.building_hvac import loads


def test_module_constants_and_public_names():
    table = load_key_values("hvac_design_conditions")
    assert loads.__all__ == ["BuildingLoads", "run_loads"]
    assert loads._RHO_AIR == 1.2
    assert loads._ENG == table
    for name, key in [("_T_COOL", "indoor_cooling_setpoint_c"), ("_T_HEAT", "indoor_heating_setpoint_c"),
                      ("_RH_IN", "indoor_relative_humidity_pct"), ("_T_GROUND", "ground_temperature_c")]:
        value = getattr(loads, name)
        assert type(value) is float and value == float(table[key])
    assert loads.load_city.__module__ == "pelorand.core.weather_data"
    assert loads.BuildingLoads.__module__ == "pelorand.suites.thermal.building_hvac.loads"


@pytest.mark.parametrize("key", ["indoor_cooling_setpoint_c", "ground_temperature_c"])
def test_import_fails_on_a_missing_key(key):
    # The import raises the table's own KeyError, as a Python module would.
    assert import_failure("pelorand.suites.thermal.building_hvac.loads",
                          missing={"hvac_design_conditions": [key]}) == ("KeyError", (key,))


def test_import_fails_on_an_unavailable_table_and_does_not_need_the_solar_module():
    kind, _ = import_failure("pelorand.suites.thermal.building_hvac.loads", unavailable=["hvac_design_conditions"])
    assert kind == "ThermalDataError"
    proc = run_python(
        "import sys\n"
        "sys.modules['pelorand.suites.thermal.building_hvac.solar'] = None\n"
        "from fakes import install_fake_loader\n"
        "fake = install_fake_loader(overrides={'hvac_design_conditions': {'indoor_cooling_setpoint_c': '24.5'}})\n"
        "from pelorand.suites.thermal.building_hvac import loads\n"
        "assert loads._T_COOL == 24.5 and fake.calls == [('load_key_values', 'hvac_design_conditions')]\n"
        "print('ok')\n"
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "ok"


def test_constructor_loads_weather_and_envelope(monkeypatch):
    weather = make_weather(np.full(48, 10.0))
    building = typical_office(city="harbin", climate_scenario="ssp245_2050")
    calc, spy = loads_on(monkeypatch, weather, building=building)
    assert spy.calls == [("harbin", {"climate_scenario": "ssp245_2050"})]
    assert calc._input is building and calc._weather is weather
    assert isinstance(calc._env, EnvelopeModel) and calc._env.weather is weather


def test_construction_conversion_keeps_layers_in_order():
    wall = typical_office().walls[0]
    c = loads._to_core_construction(wall)
    assert isinstance(c, Construction) and c.name == wall.name
    assert c.layers == tuple(Layer(x.thickness_m, x.k_w_mk, x.rho_kg_m3, x.cp_j_kgk) for x in wall.layers)
    assert c.u_value() == pytest.approx(wall.u_value(), rel=1e-15)


def test_methods_are_reached_through_self_and_services_through_the_module(monkeypatch):
    weather = make_weather(np.repeat([10.0, 30.0, 0.0], 24))

    class Fixed(loads.BuildingLoads):
        def _design_days(self):
            return 0, 0

        def _solar_flux(self, day, cooling):
            return np.full(24, 1000.0)

    calc, _ = loads_on(monkeypatch, weather, building=typical_office(windows=[]))
    fixed = Fixed.__new__(Fixed)
    fixed.__dict__.update(calc.__dict__)
    result = fixed.run()
    assert (result["cooling_design_day"], result["heating_design_day"]) == (0, 0)
    assert result["load_breakdown"]["solar"] == 1.0

    monkeypatch.setattr(loads, "_T_COOL", 30.0)
    seen = []
    monkeypatch.setattr(loads, "enthalpy", lambda t, w: seen.append(t) or 0.0)
    assert not fixed._ventilation_flux(np.array([5.0]), np.array([50.0]), 30.0, np.array([1.0])).any()
    assert seen == [30.0, 5.0]


def test_run_loads_builds_the_module_class_at_call_time(monkeypatch):
    calls = []

    class Recorder:
        def __init__(self, design_input):
            calls.append(design_input)

        def run(self):
            return "result"

    monkeypatch.setattr(loads, "BuildingLoads", Recorder)
    building = typical_office()
    assert loads.run_loads(building) == "result" and calls == [building]


@pytest.mark.parametrize("call, first_missing", [
    (lambda: loads.run_loads(None), "city"),
    (lambda: loads.BuildingLoads(SimpleNamespace()), "city"),
    (lambda: loads._to_core_construction(SimpleNamespace(name="w", layers=[SimpleNamespace()])), "thickness_m"),
    (lambda: loads._to_core_construction(SimpleNamespace(name="w", layers=[SimpleNamespace(cp_j_kgk=1.0)])),
     "thickness_m"),
])
def test_arguments_are_read_in_python_order(call, first_missing):
    # Python reads call arguments left to right: the first one it cannot read names the error.
    with pytest.raises(AttributeError, match=f"'{first_missing}'$"):
        call()


def test_a_service_name_missing_at_import_is_an_import_error():
    # `from pelorand.core.ventilation import ...` fails as the statement does, naming the missing name.
    proc = run_python(
        "import sys, types\n"
        "fake = types.ModuleType('pelorand.core.ventilation')\n"
        "fake.breathing_zone_outdoor_air = fake.dcv_people_term_l_s = None\n"
        "sys.modules['pelorand.core.ventilation'] = fake\n"
        "try:\n"
        "    from pelorand.suites.thermal.building_hvac import loads\n"
        "except ImportError as e:\n"
        "    print(type(e).__name__, e.name, str(e).split(' (')[0])\n"
    )
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == ("ImportError pelorand.core.ventilation cannot import name "
                                   "'load_ventilation_standard' from 'pelorand.core.ventilation'")
