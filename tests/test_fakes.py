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


def test_lying_arrays_misreport_only_their_attributes():
    from fakes.arrays import lying

    a = lying(np.zeros((2, 3), np.float32), dtype=np.float64, shape=(6,), ndim=1)
    assert (a.dtype, a.shape, a.ndim) == (np.float64, (6,), 1)
    view = memoryview(a)
    assert (view.format, view.shape) == ("f", (2, 3)) and np.asarray(a).shape == (2, 3)


def test_the_exactly_solved_envelope_step_is_numpys_on_a_well_conditioned_wall():
    import reference.building_envelope as ref
    from fakes.oracle import reference_envelope_solved_exactly

    layers = (ref.Layer(0.24, 0.81, 1800.0, 1050.0), ref.Layer(0.08, 0.039, 20.0, 1380.0))
    numpy_solved = ref._cn_operators(layers, (12, 4), 300.0)
    with reference_envelope_solved_exactly():
        exact = ref._cn_operators(layers, (12, 4), 300.0)
    for a, b in zip(exact, numpy_solved):
        np.testing.assert_allclose(a, b, rtol=0, atol=1e-14)
