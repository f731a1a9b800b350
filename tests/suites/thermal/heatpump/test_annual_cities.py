"""End to end on the shipped weather: the packaged map, the CoolProp cycle and the seasonal metrics."""

import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from fakes import Spy
from pelorand.core.refrigerant_cycle import RefrigerantError
from pelorand.core.seasonal_performance import EU_LABEL_SCALE
from pelorand.core.weather_data import CITIES, load_city
from pelorand.suites.thermal.heatpump import annual
from pelorand.suites.thermal.heatpump.models import HeatPumpDesignInput


@pytest.fixture(scope="module")
def results():
    return {city: annual.annual_simulation(HeatPumpDesignInput(city=city)) for city in CITIES}


def test_every_city_gives_sensible_seasonal_figures(results):
    for city, r in results.items():
        assert 2.0 < r["scop_heating"] < 5.0, city
        assert 2.5 < r["scop_cooling"] < 6.0, city
        assert r["eu_energy_label"] in EU_LABEL_SCALE[:4], city  # A+++ to A for a heat pump of this class
        assert 8.0 < r["seer"] < 25.0 and 6.0 < r["hspf"] < 15.0, city  # Btu/Wh
        assert 2.0 < r["iplv"] < 6.0, city
        assert 2.0 < r["seasonal_cop"] < 6.0, city
        assert r["annual_delivered_kwh"] > r["annual_energy_kwh"] > 0.0, city
        assert r["skipped_bins"] == 0, city
        assert r["gwp_check"]["refrigerant"] == "R410A" and r["gwp_check"]["below_limit"] is False


def test_colder_climates_have_lower_heating_scop(results):
    by_winter = sorted(CITIES, key=lambda city: CITIES[city].t_mean[0])  # January normal, coldest first
    scops = [results[city]["scop_heating"] for city in by_winter]
    assert scops == sorted(scops) and len(set(scops)) == len(scops)
    assert results["harbin"]["annual_delivered_kwh"] == max(r["annual_delivered_kwh"] for r in results.values())


def test_each_hour_is_binned_at_most_once(results):
    for city, r in results.items():
        t = load_city(city).temperature_series()
        inside = np.count_nonzero((t >= -26.0) & (t < 18.0)) + np.count_nonzero((t >= 20.0) & (t < 46.0))
        assert r["annual_hours"] == inside <= 8760, city


def test_both_cop_sources_run_over_a_year(monkeypatch):
    sim = annual.AnnualSimulation(HeatPumpDesignInput(city="beijing"))
    packaged = sim._cop_map
    interp = Spy(wraps=packaged.interp)
    solve = Spy(wraps=sim._cycle.solve)
    sim._cop_map = type("Map", (), {"interp": staticmethod(interp)})()
    monkeypatch.setattr(sim._cycle, "solve", solve)
    heating, cooling = sim._build_bins()
    on_map = [args[0] for args, _ in interp.calls if packaged.interp(*args) is not None]
    assert min(on_map) == -7.0 and max(on_map) == 35.0
    solved = sorted(kwargs["T_evap"] for _, kwargs in solve.calls)
    assert len(solve.calls) == len(interp.calls) - len(on_map) > 0
    assert len(heating) == 22 and len(cooling) == 13 and solved[0] == -33.0  # -25 °C bin, 8 K below


def test_a_refrigerant_the_cycle_cannot_run():
    """CO2 at 45 °C condensing is transcritical: every bin off the map fails, then the design point."""
    sim = annual.AnnualSimulation(HeatPumpDesignInput(refrigerant="R744", city="kunming"))
    heating, cooling = sim._build_bins()
    off_map = [b for b in heating + cooling if not (-7.0 <= b.t_out <= 12.0 or 20.0 <= b.t_out <= 35.0)]
    assert off_map == [] and sim._skipped == 22 + 13 - len(heating) - len(cooling) > 0
    with pytest.raises(RefrigerantError, match="critical temperature"):
        sim.run()


def test_a_load_profile_year():
    profile = [(-15.0, 300.0), (-5.0, 800.0), (0.0, 1200.0), (5.0, 1000.0), (10.0, 700.0)]
    r = annual.annual_simulation(HeatPumpDesignInput(load_profile=profile))
    assert list(r)[:7] == ["gwp_check", "iplv", "scop_heating", "scop_cooling", "eu_energy_label", "seer", "hspf"]
    assert r["scop_cooling"] is None and r["annual_hours"] == 4000.0 and r["skipped_bins"] == 0
    assert r["seer"] is None and 6.0 < r["hspf"] < 15.0


@pytest.fixture
def frequent_thread_switches():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def test_simulations_in_separate_threads_give_the_serial_figures(results, frequent_thread_switches):
    # Separate designs of one refrigerant, each with its own cycle: the cycle
    # states are per thread, so no run sees another's pressures.
    designs = [HeatPumpDesignInput(city=city) for city in CITIES]
    serial = [results[city] for city in CITIES]
    for _ in range(3):
        with ThreadPoolExecutor(len(designs)) as pool:
            assert list(pool.map(annual.annual_simulation, designs)) == serial
