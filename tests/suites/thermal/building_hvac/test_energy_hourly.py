"""Annual energy from an hourly load profile."""

import types

import numpy as np
import pytest

from fakes import LoadCitySpy, make_weather, typical_office
from fakes.building_eval import fake_system_model
from pelorand.suites.thermal.building_hvac import energy
from pelorand.suites.thermal.building_hvac.loads import BuildingLoads


def hourly(cool, heat, peak_cooling=10.0, peak_heating=10.0):
    return {"hourly_cooling_load_kw": list(cool), "hourly_heating_load_kw": list(heat),
            "peak_cooling_load_kw": peak_cooling, "peak_heating_load_kw": peak_heating}


@pytest.fixture
def on_fakes(monkeypatch):
    """run_energy_hourly on fake weather with a recording plant; returns (run, plant class)."""

    def setup(temperatures, cop=lambda fraction, t_out: 2.0, building=None):
        plant = fake_system_model(cop)
        monkeypatch.setattr(energy, "load_city", LoadCitySpy(make_weather(np.asarray(temperatures, dtype=float))))
        monkeypatch.setattr(energy, "HVACSystemModel", plant)
        return (lambda loads: energy.run_energy_hourly(building or typical_office(), loads)), plant

    return setup


def test_hours_in_order_with_the_fraction_capped_at_1_2(on_fakes):
    run, plant = on_fakes([1.0, 2.0, 3.0, 4.0, 5.0])
    result = run(hourly([0.0, 15.0, 0.0, 5.0, -3.0], [0.0, 0.0, 20.0, 5.0, 0.0]))
    # hour 1: 15 kW at 1.5x the peak is asked at 1.2 and charged whole; hour 3: cooling before heating
    assert plant.calls == [(1.2, 2.0), (1.2, 3.0), (0.5, 4.0), (0.5, 4.0)]
    assert plant.created == [{"system_type": "vav", "rated_cop": 3.5, "temp_correction_k": 0.0}]
    assert result == {"annual_cooling_energy_kwh": 10.0, "annual_heating_energy_kwh": 12.5, "annual_total_energy_kwh": 22.5,
                      "eui_kwh_m2": 0.0225, "scop_heating": 2.0, "peak_cooling_load_kw": 10.0,
                      "peak_heating_load_kw": 10.0, "method": "hourly"}
    assert list(result)[-1] == "method"


def test_empty_series_and_zero_guards(on_fakes):
    run, plant = on_fakes([1.0, 2.0])
    result = run(hourly([], [], peak_cooling="3.5", peak_heating=2))
    assert result == {"annual_cooling_energy_kwh": 0.0, "annual_heating_energy_kwh": 0.0, "annual_total_energy_kwh": 0.0,
                      "eui_kwh_m2": 0.0, "scop_heating": 0.0, "peak_cooling_load_kw": 3.5, "peak_heating_load_kw": 2.0,
                      "method": "hourly"}
    assert all(type(v) is float for k, v in result.items() if k != "method")
    result = run(hourly([1.0, 0.0], [0.0, 8.0], peak_heating=0.0))  # no heating peak: no heating hours
    assert result["annual_heating_energy_kwh"] == result["scop_heating"] == 0.0 and plant.calls == [(0.1, 1.0)]


def test_floor_area_zero_gives_no_eui(on_fakes):
    run, _ = on_fakes([1.0], building=typical_office().model_copy(update={"floor_area_m2": 0.0}))
    result = run(hourly([5.0], [0.0]))
    assert result["eui_kwh_m2"] == 0.0 and result["annual_total_energy_kwh"] == 2.5


@pytest.mark.parametrize("cool, heat", [([1.0, 2.0, 3.0], [1.0, 2.0]), ([], [4.0, 4.0, 4.0])])
def test_series_of_unequal_length_are_rejected(on_fakes, cool, heat):
    run, plant = on_fakes([1.0, 2.0, 3.0])
    with pytest.raises(ValueError, match=f"hourly_cooling_load_kw has {len(cool)} values but hourly_heating_load_kw has {len(heat)}"):
        run(hourly(cool, heat))
    assert plant.calls == []


@pytest.mark.parametrize("key", ["hourly_cooling_load_kw", "hourly_heating_load_kw"])
def test_a_scalar_is_no_hourly_series(on_fakes, key):
    # read as one hour, a stray number would come back as an annual energy
    run, plant = on_fakes([1.0])
    with pytest.raises(TypeError, match=r"len\(\) of unsized object"):
        run({**hourly([5.0], [5.0]), key: 5.0})
    assert plant.calls == []


@pytest.mark.parametrize("temperatures, ndim", [(np.array([[30.0, -20.0], [30.0, -20.0]]), 2), (np.array(30.0), 0)])
def test_a_temperature_series_of_another_shape_is_rejected(monkeypatch, temperatures, ndim):
    # read flat, a (hours, 2) array would give hour 1 the second column's -20 degC
    weather = types.SimpleNamespace(temperature_series=lambda: temperatures)
    monkeypatch.setattr(energy, "load_city", LoadCitySpy(weather))
    monkeypatch.setattr(energy, "HVACSystemModel", fake_system_model())
    loads = hourly([1.0, 1.0], [0.0, 0.0])
    with pytest.raises(ValueError, match=f"^temperature series must be one-dimensional, got {ndim} dimensions$"):
        energy.run_energy_hourly(typical_office(), loads)


def test_an_hour_without_efficiency_adds_nothing_and_nan_is_an_error(on_fakes):
    run, _ = on_fakes([1.0, 2.0, 3.0], cop=lambda f, t: {1.0: 0.0, 2.0: -1.0, 3.0: 4.0}[t])
    result = run(hourly([0.0, 0.0, 0.0], [5.0, 5.0, 8.0]))
    assert result["annual_heating_energy_kwh"] == 2.0 and result["scop_heating"] == 4.0

    run, _ = on_fakes([1.0], cop=lambda f, t: float("nan"))
    with pytest.raises(ValueError, match=r"system efficiency must be finite, got nan \(load fraction 0.5, outdoor temperature 1.0 °C\)"):
        run(hourly([5.0], [0.0]))


@pytest.mark.parametrize("error", [RuntimeError("plant failed"), KeyboardInterrupt()])
def test_plant_errors_and_interrupts_propagate_unchanged(on_fakes, error):
    def cop(fraction, t_out):
        raise error

    run, _ = on_fakes([1.0], cop=cop)
    with pytest.raises(type(error)) as info:
        run(hourly([5.0], [0.0]))
    assert info.value is error


def test_non_finite_loads_and_a_short_temperature_series(on_fakes):
    run, _ = on_fakes([1.0, 2.0])
    with pytest.raises(ValueError, match=r"hourly_heating_load_kw\[1\] must be finite, got inf"):
        run(hourly([0.0, 0.0], [0.0, float("inf")]))
    with pytest.raises(ValueError, match="peak_cooling_load_kw must be finite, got nan"):
        run(hourly([1.0], [0.0], peak_cooling=float("nan")))
    # the temperature is read only for hours with a load
    assert run(hourly([1.0, 0.0, 0.0], [0.0, 0.0, 0.0]))["annual_cooling_energy_kwh"] == 0.5
    with pytest.raises(IndexError, match="index 2 is out of bounds for axis 0 with size 2"):
        run(hourly([1.0, 0.0, 0.0], [0.0, 0.0, 3.0]))


def test_hourly_chain_on_a_real_city():
    # run_hourly -> run_energy_hourly -> system_annual_energy, both topologies
    from pelorand.suites.thermal.building_hvac.pentraw import system_annual_energy

    building = typical_office(city="beijing")
    loads = BuildingLoads(building).run_hourly()
    result = energy.run_energy_hourly(building, hourly_loads=loads)
    assert 10.0 < result["eui_kwh_m2"] < 150.0 and result["annual_heating_energy_kwh"] > 0.0
    assert result["peak_cooling_load_kw"] == loads["peak_cooling_load_kw"]
    assert 1.5 < result["scop_heating"] < 5.0
    thermal = result["annual_total_energy_kwh"]
    vav = system_annual_energy(building, loads, thermal)
    doas = system_annual_energy(building.model_copy(update={"system_type": "doas"}), loads, thermal)
    assert vav["reheat_delivered_kwh"] == pytest.approx(loads["annual_heating_load_kwh"], rel=1e-12)
    assert vav["pump_kwh"] == doas["pump_kwh"] > 0.0 and vav["fan_kwh"] > doas["fan_kwh"] > 0.0
    for component in (vav, doas):
        assert component["total_elec_kwh"] == pytest.approx(component["fan_kwh"] + component["pump_kwh"] + thermal)


def owned_series(n, value=1.0):
    # 40 MB: a buffer of its own mapping, so shrinking it unmaps everything past its first page.
    return np.full(n, value)


def test_a_peak_that_resizes_the_hourly_series_is_read_after_its_conversion(on_fakes):
    # The loop reads the series as they stand once the peaks are converted.
    run, plant = on_fakes([1.0, 2.0, 3.0])
    cool, heat = owned_series(5_000_000, 4.0), owned_series(5_000_000, 0.0)

    class Peak:
        def __float__(self):
            cool.resize(2, refcheck=False)
            heat.resize(2, refcheck=False)
            return 10.0

    loads = {"hourly_cooling_load_kw": cool, "hourly_heating_load_kw": heat,
             "peak_cooling_load_kw": Peak(), "peak_heating_load_kw": 10.0}
    result = run(loads)
    assert plant.calls == [(0.4, 1.0), (0.4, 2.0)]
    assert result["annual_cooling_energy_kwh"] == 4.0

    cool = owned_series(5_000_000, 4.0)
    heat = np.zeros(5_000_000)

    class Shrink:
        def __float__(self):
            cool.resize(1, refcheck=False)
            return 10.0

    with pytest.raises(ValueError, match="hourly_cooling_load_kw has 1 values but hourly_heating_load_kw has 5000000"):
        run({**loads, "hourly_cooling_load_kw": cool, "hourly_heating_load_kw": heat, "peak_cooling_load_kw": Shrink()})


def test_the_plant_cannot_free_the_temperatures_the_loop_reads(monkeypatch):
    # A weather object that hands out its own array, which the plant resizes.
    t = owned_series(5_000_000, 7.0)
    weather = types.SimpleNamespace(temperature_series=lambda: t)

    def cop(fraction, t_out):
        t.resize(1, refcheck=False)
        return 2.0

    plant = fake_system_model(cop)
    monkeypatch.setattr(energy, "load_city", LoadCitySpy(weather))
    monkeypatch.setattr(energy, "HVACSystemModel", plant)
    cool = np.zeros(5_000_000)
    cool[[1, -1]] = 5.0  # the plant runs in the second hour and in the last
    loads = {**hourly([], []), "hourly_cooling_load_kw": cool, "hourly_heating_load_kw": np.zeros(5_000_000)}
    assert energy.run_energy_hourly(typical_office(), loads)["annual_cooling_energy_kwh"] == 5.0
    assert plant.calls == [(0.5, 7.0)] * 2
