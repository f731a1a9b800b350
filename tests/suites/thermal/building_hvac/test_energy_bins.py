"""Annual energy by the bin method: module set-up, part-load fractions, bins and the run."""

from types import SimpleNamespace

import numpy as np
import pytest

from fakes import LoadCitySpy, import_failure, make_weather, typical_office
from fakes.building_eval import bins, fake_system_model
from pelorand.core.weather_data import CITIES
from pelorand.data.thermal_data_loader import load_key_values
from pelorand.suites.thermal.building_hvac import energy
from pelorand.suites.thermal.building_hvac.loads import run_loads


def design_loads(peak_cooling=40.0, peak_heating=50.0, cooling_day=1, heating_day=0):
    return {"peak_cooling_load_kw": peak_cooling, "peak_heating_load_kw": peak_heating,
            "cooling_design_day": cooling_day, "heating_design_day": heating_day}


def energy_on(monkeypatch, weather, building=None, loads=None, cop=lambda fraction, t_out: 2.0):
    """``BuildingEnergy`` on ``weather`` with a recording plant of efficiency ``cop``; returns (calc, plant class, load_city spy)."""
    spy = LoadCitySpy(weather)
    plant = fake_system_model(cop)
    monkeypatch.setattr(energy, "load_city", spy)
    monkeypatch.setattr(energy, "HVACSystemModel", plant)
    calc = energy.BuildingEnergy(building or typical_office(), design_loads() if loads is None else loads)
    return calc, plant, spy


def four_days():
    # day 0 at -10 degC (heating design day), day 1 at 32 (cooling design day), then 2.5 and 27
    return make_weather(np.repeat([-10.0, 32.0, 2.5, 27.0], 24))


# ---------------------------------------------------------------- set-up
def test_module_constants_and_public_names():
    table = load_key_values("hvac_design_conditions")
    assert energy.__all__ == ["BuildingEnergy", "run_energy"]
    assert energy._ENG == table
    assert energy._BALANCE_T_HEAT == float(table["heating_balance_temperature_c"])
    assert energy._BALANCE_T_COOL == float(table["cooling_balance_temperature_c"])
    assert energy._HEAT_EDGES == [float(e) for e in range(-26, 17, 2)] and len(energy._HEAT_EDGES) == 22
    assert energy._COOL_EDGES == [float(e) for e in range(20, 47, 2)] and len(energy._COOL_EDGES) == 14
    assert all(type(e) is float for e in energy._HEAT_EDGES + energy._COOL_EDGES)
    assert energy.Bin.__module__ == energy.load_city.__module__ == "pelorand.core.weather_data"
    assert energy.HVACSystemModel.__module__ == "pelorand.core.hvac_system"


@pytest.mark.parametrize(
    "loader, expected",
    [({"missing": {"hvac_design_conditions": ["heating_balance_temperature_c"]}}, ("KeyError", ("heating_balance_temperature_c",))),
     ({"overrides": {"hvac_design_conditions": {"cooling_balance_temperature_c": "warm"}}},
      ("ValueError", ("could not convert string to float: 'warm'",)))],
)
def test_import_fails_on_a_bad_table(loader, expected):
    assert import_failure("pelorand.suites.thermal.building_hvac.energy", **loader) == expected


# ---------------------------------------------------------------- part-load fractions
@pytest.mark.parametrize(
    "name, t_out, t_design, peak, expected",
    [
        ("_heating_fraction", -10.0, -10.0, 50.0, 1.0),  # at the design temperature
        ("_heating_fraction", -20.0, -10.0, 50.0, 1.0),  # beyond it: clipped
        ("_heating_fraction", 2.5, -10.0, 50.0, 0.5),
        ("_heating_fraction", 15.0, -10.0, 50.0, 0.0),  # at the balance temperature
        ("_heating_fraction", 20.0, -10.0, 50.0, 0.0),
        ("_heating_fraction", 0.0, -10.0, 0.0, 0.0),  # no peak
        ("_heating_fraction", 0.0, 15.0, 50.0, 0.0),  # design at the balance: no division by zero
        ("_cooling_fraction", 32.0, 32.0, 40.0, 1.0),
        ("_cooling_fraction", 40.0, 32.0, 40.0, 1.0),
        ("_cooling_fraction", 27.0, 32.0, 40.0, 0.5),
        ("_cooling_fraction", 22.0, 32.0, 40.0, 0.0),
        ("_cooling_fraction", 30.0, 32.0, -1.0, 0.0),
        ("_cooling_fraction", 30.0, 22.0, 40.0, 0.0),
    ],
)
def test_part_load_fractions(monkeypatch, name, t_out, t_design, peak, expected):
    # balance temperatures are read from the module at each call
    monkeypatch.setattr(energy, "_BALANCE_T_HEAT", 15.0)
    monkeypatch.setattr(energy, "_BALANCE_T_COOL", 22.0)
    value = getattr(energy, name)(t_out, t_design, peak)
    assert type(value) is float and value == expected


@pytest.mark.parametrize("name, args", [
    ("_heating_fraction", (None, None, 0.0)),  # no peak: neither temperature is read
    ("_heating_fraction", (None, 15.0, 50.0)),  # design at the balance: t_out is not read
    ("_cooling_fraction", ("warm", object(), -1.0)),
    ("_cooling_fraction", (None, 22.0, 40.0)),
])
def test_part_load_guards_are_tested_before_t_out_is_read(monkeypatch, name, args):
    monkeypatch.setattr(energy, "_BALANCE_T_HEAT", 15.0)
    monkeypatch.setattr(energy, "_BALANCE_T_COOL", 22.0)
    assert getattr(energy, name)(*args) == 0.0


# ---------------------------------------------------------------- construction
@pytest.mark.parametrize("missing", ["peak_cooling_load_kw", "peak_heating_load_kw"])
def test_constructor_needs_both_peaks_before_loading_weather(monkeypatch, missing):
    loads = design_loads()
    del loads[missing]
    spy = LoadCitySpy(four_days())
    monkeypatch.setattr(energy, "load_city", spy)
    with pytest.raises(ValueError, match=r"^run load calculation first \(loads result required\)$"):
        energy.BuildingEnergy(typical_office(), loads)
    assert spy.calls == []


def test_constructor_keeps_inputs_and_builds_weather_and_plant(monkeypatch):
    building = typical_office(city="harbin", climate_scenario="ssp245_2050", system_type="vrf", system_cop=4.0)
    loads = {"peak_cooling_load_kw": 1.0, "peak_heating_load_kw": 2.0}  # no design days: fine until run()
    calc, plant, spy = energy_on(monkeypatch, four_days(), building=building, loads=loads)
    assert calc._input is building and calc._loads is loads and isinstance(calc._system, plant)
    assert spy.calls == [("harbin", {"climate_scenario": "ssp245_2050"})]
    assert plant.created == [{"system_type": "vrf", "rated_cop": 4.0, "temp_correction_k": 0.0}]
    with pytest.raises(KeyError, match="cooling_design_day"):
        calc.run()


def test_constructor_reads_city_then_scenario_then_system_fields(monkeypatch):
    loads = {"peak_cooling_load_kw": 1.0, "peak_heating_load_kw": 2.0}
    with pytest.raises(AttributeError, match="'city'$"):
        energy.BuildingEnergy(SimpleNamespace(), loads)
    monkeypatch.setattr(energy, "load_city", LoadCitySpy(four_days()))
    with pytest.raises(AttributeError, match="'system_type'$"):
        energy.BuildingEnergy(SimpleNamespace(city="x", climate_scenario=None), loads)


# ---------------------------------------------------------------- design days
def test_design_day_means_and_bounds(monkeypatch):
    t = np.random.default_rng(3).normal(5.0, 8.0, 72)
    calc, _, _ = energy_on(monkeypatch, make_weather(t))
    assert calc._mean_daily_t(0) == np.mean(t[:24]) and calc._mean_daily_t(2) == np.mean(t[48:])
    # Outside the weather year there is no whole day to average (a negative
    # index would wrap to the end of the year).
    for day, match in [(3, "design day 3 is outside the weather year"), (-1, "design day must be >= 0, got -1")]:
        with pytest.raises(ValueError, match=match):
            calc._mean_daily_t(day)
    # A day that is no integer fails as the slice of its hours does, in the
    # running interpreter's words; a day's own __index__ error stands.
    with pytest.raises(TypeError) as theirs:
        t[24 * 1.0:24 * (1.0 + 1)]
    with pytest.raises(TypeError) as ours:
        calc._mean_daily_t(1.0)
    assert str(ours.value) == str(theirs.value)

    class BadDay:
        def __index__(self):
            raise TypeError("no day today")

    with pytest.raises(TypeError, match="^no day today$"):
        calc._mean_daily_t(BadDay())



class _ArithmeticDay:
    """A day with no __index__ whose arithmetic records its calls; ``fails`` names the operator that raises."""

    def __init__(self, fails=None):
        self.fails, self.calls = fails, []

    def _step(self, op, other, result):
        self.calls.append((op, other))
        if op == self.fails:
            raise ValueError(f"no {op} today")
        return result

    def __rmul__(self, other):
        return self._step("*", other, 60.0)

    def __add__(self, other):
        return self._step("+", other, 3.5)


# A day that is no integer fails as t[24 * day:24 * (day + 1)] does: the
# day's own arithmetic runs once, in Python's order, and its error stands;
# bounds that are no integers get the interpreter's slice TypeError.
@pytest.mark.parametrize("make_day", [lambda: 2.5, _ArithmeticDay, lambda: _ArithmeticDay("*"),
                                      lambda: _ArithmeticDay("+")], ids=["float", "float products", "*", "+"])
def test_a_day_that_is_no_integer_fails_as_the_slice_of_its_hours(monkeypatch, make_day):
    calc, _, _ = energy_on(monkeypatch, four_days())

    def outcome(call, day):
        with pytest.raises(Exception) as error:
            call(day)
        return type(error.value), str(error.value), getattr(day, "calls", None)

    theirs = outcome(lambda day: ()[24 * day:24 * (day + 1)], make_day())
    assert outcome(calc._mean_daily_t, make_day()) == theirs

def test_the_cooling_day_is_averaged_before_the_heating_day_is_read(monkeypatch):
    seen = []

    class Recording(energy.BuildingEnergy):
        def _mean_daily_t(self, day):
            seen.append(day)
            return super()._mean_daily_t(day)

    monkeypatch.setattr(energy, "load_city", LoadCitySpy(four_days()))
    calc = Recording(typical_office(), design_loads(cooling_day=1.9, heating_day=float("nan")))
    with pytest.raises(ValueError, match="cannot convert float NaN to integer"):
        calc.run()
    assert seen == [1]


# ---------------------------------------------------------------- bins
def test_bin_energy_skips_empty_unloaded_and_inefficient_bins(monkeypatch):
    calc, plant, _ = energy_on(monkeypatch, four_days(), cop=lambda f, t: {0.0: 2.0, 5.0: 0.0, 6.0: -1.0}[t])
    table = bins((-10.0, 0.0, 1.0), (-5.0, 10.0, 0.0), (0.0, 10.0, 0.5), (5.0, 20.0, 0.25), (6.0, 5.0, 1.0))
    electricity, delivered = calc._bin_energy(table, 50.0)
    # only the 0 degC bin counts: 50 kW x 0.5 x 10 h = 250 kWh at COP 2
    assert (electricity, delivered) == (125.0, 250.0) and type(electricity) is float
    assert plant.calls == [(0.5, 0.0), (0.25, 5.0), (1.0, 6.0)]


@pytest.mark.parametrize("cop", [float("nan"), float("inf")])
def test_a_non_finite_efficiency_is_an_error_not_a_total(monkeypatch, cop):
    calc, _, _ = energy_on(monkeypatch, four_days(), cop=lambda f, t: cop)
    with pytest.raises(ValueError, match="system efficiency must be finite"):
        calc._bin_energy(bins((0.0, 10.0, 0.5)), 50.0)


def test_run_on_four_days(monkeypatch):
    seen = []
    real = energy._heating_fraction
    monkeypatch.setattr(energy, "_heating_fraction", lambda *a: seen.append(a) or real(*a))
    calc, plant, _ = energy_on(monkeypatch, four_days())
    result = calc.run()
    # heating bins at -9 degC (fraction 24/25) and 3 degC (12/25), 24 h each, 50 kW;
    # cooling bins at 27 (0.5) and 33 (clipped to 1), 24 h each, 40 kW; COP 2 throughout
    heat = 50.0 * 0.96 * 24 + 50.0 * 0.48 * 24
    cool = 40.0 * 0.5 * 24 + 40.0 * 1.0 * 24
    assert result == pytest.approx({
        "annual_cooling_energy_kwh": cool / 2, "annual_heating_energy_kwh": heat / 2,
        "annual_total_energy_kwh": (cool + heat) / 2, "eui_kwh_m2": (cool + heat) / 2 / 1000.0,
        "scop_heating": 2.0, "cooling_design_temp": 32.0, "heating_design_temp": -10.0,
        "peak_cooling_load_kw": 40.0, "peak_heating_load_kw": 50.0}, rel=1e-12)
    assert list(result) == ["annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh",
                            "eui_kwh_m2", "scop_heating", "cooling_design_temp", "heating_design_temp",
                            "peak_cooling_load_kw", "peak_heating_load_kw"]
    assert all(type(v) is float for v in result.values())
    assert seen[0] == (-25.0, -10.0, 50.0) and len(seen) == 21  # one call per heating bin
    assert [t for _, t in plant.calls] == [-9.0, 3.0, 27.0, 33.0]  # heating table first


def test_zero_guards_and_truncated_design_days(monkeypatch):
    building = typical_office().model_copy(update={"floor_area_m2": 0.0})
    loads = design_loads(peak_heating=0.0, cooling_day=1.7, heating_day="0")
    calc, plant, _ = energy_on(monkeypatch, four_days(), building=building, loads=loads)
    result = calc.run()
    assert result["annual_heating_energy_kwh"] == result["scop_heating"] == result["eui_kwh_m2"] == 0.0
    assert result["cooling_design_temp"] == 32.0 and result["annual_cooling_energy_kwh"] > 0.0
    assert all(t > 20.0 for _, t in plant.calls)  # no heating bin reached the plant


@pytest.mark.parametrize("key", ["peak_cooling_load_kw", "peak_heating_load_kw"])
def test_a_non_finite_peak_is_rejected(monkeypatch, key):
    calc, _, _ = energy_on(monkeypatch, four_days(), loads={**design_loads(), key: float("nan")})
    with pytest.raises(ValueError, match=f"{key} must be finite, got nan"):
        calc.run()


# ---------------------------------------------------------------- end to end
def test_every_shipped_city_gives_plausible_annual_energy():
    results = {}
    for city in CITIES:
        building = typical_office(city=city)
        results[city] = energy.run_energy(building, run_loads(building))
    for city, r in results.items():
        assert r["annual_total_energy_kwh"] == pytest.approx(r["annual_cooling_energy_kwh"] + r["annual_heating_energy_kwh"])
        assert r["eui_kwh_m2"] == pytest.approx(r["annual_total_energy_kwh"] / 1000.0)
        assert 15.0 < r["eui_kwh_m2"] < 200.0 and 1.5 < r["scop_heating"] < 5.0, (city, r)
    assert results["harbin"]["annual_heating_energy_kwh"] > 5 * results["guangzhou"]["annual_heating_energy_kwh"]
    assert results["guangzhou"]["annual_cooling_energy_kwh"] > 2 * results["harbin"]["annual_cooling_energy_kwh"]
    assert results["harbin"]["heating_design_temp"] < results["beijing"]["heating_design_temp"] < results["guangzhou"]["heating_design_temp"]
