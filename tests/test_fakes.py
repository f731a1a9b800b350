import numpy as np
import pytest

from fakes import (
    FakeEnvelope,
    LoadCitySpy,
    Spy,
    bare_building,
    fake_loader_module,
    run_python,
    tied_days_weather,
    typical_office,
)


def test_fake_loader_removes_overrides_and_records():
    loader = fake_loader_module(
        missing={"hvac_design_conditions": ["ground_temperature_c"]},
        overrides={"hvac_design_conditions": {"equipment_sizing_margin": 1.0}},
        unavailable=["glessin_psi_defaults"],
    )
    eng = loader.load_key_values("hvac_design_conditions")
    assert "ground_temperature_c" not in eng and eng["equipment_sizing_margin"] == 1.0
    with pytest.raises(loader.ThermalDataError):
        loader.load_key_values("glessin_psi_defaults")
    assert loader.calls == [("load_key_values", "hvac_design_conditions"), ("load_key_values", "glessin_psi_defaults")]


def test_fake_loader_in_a_fresh_interpreter():
    result = run_python(
        "from fakes import install_fake_loader\n"
        "install_fake_loader(missing={'hvac_design_conditions': ['ground_temperature_c']})\n"
        "from pelorand.data.thermal_data_loader import load_key_values\n"
        "load_key_values('hvac_design_conditions')['ground_temperature_c']\n"
    )
    assert result.returncode != 0 and "KeyError: 'ground_temperature_c'" in result.stderr


def test_tied_days_weather_and_load_city_spy():
    w = tied_days_weather(extra_hours=10)
    t = w.temperature_series()
    assert t.size == 5 * 24 + 10 and "lat" not in w.climate_zones
    daily = t[:120].reshape(5, 24).mean(axis=1)
    assert int(np.argmax(daily)) == 1 and int(np.argmin(daily)) == 2
    spy = LoadCitySpy(w)
    assert spy("beijing", climate_scenario="baseline") is w
    assert spy.calls == [("beijing", {"climate_scenario": "baseline"})]


def test_fake_envelope_scripts_lighting():
    env = FakeEnvelope(lighting=lambda hour: 20.0 if hour % 24 == 12 else 0.0)
    assert env.internal_loads("office", 36)["lighting"] == 20.0
    assert env.load_calls == [("office", 36)]
    with pytest.raises(KeyError):
        FakeEnvelope(lighting=None).internal_loads("office", 0)["lighting"]


def test_buildings_and_spy():
    assert typical_office(city="harbin").city == "harbin"
    bare = bare_building()
    assert bare.walls == [] and bare.windows == []
    spy = Spy(returns=3.0)
    assert spy(1, a=2) == 3.0 and spy.calls == [((1,), {"a": 2})]
    assert Spy(wraps=abs)(-2) == 2
