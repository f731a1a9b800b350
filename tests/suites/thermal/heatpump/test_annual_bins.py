"""Operating bins of the annual simulation: load lines, bins from weather or a load profile,
the COP of each bin from the map or the cycle, the defrost penalty and the skipped-bin count."""

import itertools
import math
import signal
import time

import pytest

from fakes import Spy
from fakes.conversions import Converting
from fakes.interrupts import sigint_after
from fakes.heatpump import FakeCycle, FakeMap, FakeWeather, bins, simulation
from pelorand.core.refrigerant_cycle import RefrigerantError
from pelorand.core.weather_data import Bin
from pelorand.suites.thermal.heatpump import annual

PENALTY = 1.0 - 0.1 * (1.0 - 0.5)  # packaged defrost fraction and recovery


# ------------------------------------------------------------ load lines

@pytest.mark.parametrize(
    "fn, t_out, expected",
    [
        (annual._heating_load, 15.0, 0.0), (annual._heating_load, 20.0, 0.0), (annual._heating_load, 2.5, 0.5),
        (annual._heating_load, -10.0, 1.0), (annual._heating_load, -12.0, 1.0), (annual._heating_load, 5, 0.4),
        (annual._cooling_load, 22.0, 0.0), (annual._cooling_load, 10.0, 0.0), (annual._cooling_load, 28.5, 0.5),
        (annual._cooling_load, 35.0, 1.0), (annual._cooling_load, 37.0, 1.0),
    ],
)
def test_load_lines_run_from_balance_to_design(fn, t_out, expected):
    value = fn(t_out)
    assert type(value) is float and value == pytest.approx(expected, abs=1e-15)


def test_load_lines_read_the_constants_at_call_time(monkeypatch):
    monkeypatch.setattr(annual, "_DESIGN_T_HEAT", 5.0)
    assert annual._heating_load(10.0) == 0.5
    monkeypatch.setattr(annual, "_DESIGN_T_COOL", annual._BALANCE_T_COOL)
    with pytest.raises(ZeroDivisionError):
        annual._cooling_load(30.0)


@pytest.mark.parametrize("t_out, error", [(math.nan, ValueError), (-math.inf, ValueError), ("5", TypeError),
                                          (None, TypeError)])
def test_load_lines_reject_what_is_not_a_temperature(t_out, error):
    with pytest.raises(error):
        annual._heating_load(t_out)


# -------------------------------------------------------- bins from a profile

def test_profile_pairs_become_heating_bins_in_order():
    sim = simulation(annual, load_profile=[(-5, 100), (-5, 0), (2, -3), (7, 50.5), ("-5", "12", "extra")])
    result = sim._bins_from_profile()
    assert result == [Bin(-5.0, 100.0, 0.8), Bin(7.0, 50.5, 0.32), Bin(-5.0, 12.0, 0.8)]  # not merged or sorted
    assert all(type(b.t_out) is float and type(b.hours) is float and b.cop_at_bin is None for b in result)
    assert simulation(annual, load_profile=[])._bins_from_profile() == []
    assert simulation(annual, load_profile=None)._bins_from_profile() == []


def test_profile_load_fractions_come_from_the_module_function(monkeypatch):
    spy = Spy(returns=0.25)
    monkeypatch.setattr(annual, "_heating_load", spy)
    assert simulation(annual, load_profile=[(3, 10)])._bins_from_profile()[0].load_fraction == 0.25
    assert spy.calls == [((3.0,), {})]


def test_a_profile_emptied_while_it_is_read_ends_as_a_python_loop_ends(monkeypatch):
    # The first pair's temperature empties the profile as it is converted, and
    # the load-fraction service empties it again: the loop stops after that pair.
    profile = []
    profile += [(Converting(-5.0, profile.clear), 100.0), (7.0, 50.0), (2.0, 30.0)]
    assert simulation(annual, load_profile=profile)._bins_from_profile() == [Bin(-5.0, 100.0, 0.8)]
    profile += [(-5.0, 100.0), (7.0, 50.0)]
    monkeypatch.setattr(annual, "_heating_load", lambda t: profile.clear() or 0.5)
    assert simulation(annual, load_profile=profile)._bins_from_profile() == [Bin(-5.0, 100.0, 0.5)]


@pytest.mark.parametrize(
    "profile, error, match",
    [
        ([(1.0, 10.0), (float("nan"), 5.0)], ValueError, r"load_profile\[1\] outdoor temperature must be finite, got nan"),
        ([(1.0, float("inf"))], ValueError, r"load_profile\[0\] hours must be finite, got inf"),
        ([(float("nan"), 0.0)], ValueError, r"load_profile\[0\] outdoor temperature"),  # even a skipped pair
        ([(1.0,)], IndexError, "index out of range"),
        ([(1.0, "many")], ValueError, "could not convert string to float: 'many'"),
        ([(None, 1.0)], TypeError, None),
    ],
)
def test_profile_errors_name_the_entry(profile, error, match):
    with pytest.raises(error, match=match):
        simulation(annual, load_profile=profile)._bins_from_profile()


def test_a_long_profile_hears_ctrl_c():
    # Twenty million pairs without hours: the loop runs in C++ alone for seconds.
    sim = simulation(annual, load_profile=itertools.repeat((0.0, -1.0), 20_000_000))
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)  # as in an interactive session
    try:
        t0 = time.perf_counter()
        with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
            sim._build_bins()
        assert time.perf_counter() - t0 < 1.5
    finally:
        signal.signal(signal.SIGINT, previous)


# ------------------------------------------------------------ bin tables

def test_city_bins_come_from_the_weather_tables(monkeypatch):
    weather = FakeWeather(heating=bins((-5.0, 100.0, 0.8), (13.0, 50.0, 0.08)), cooling=bins((31.0, 20.0, 0.7)))
    cities = []
    monkeypatch.setattr(annual, "load_city", lambda *args, **kwargs: cities.append((args, kwargs)) or weather)
    source = weather.tables[23][0]
    sim = simulation(annual, city="beijing", load_profile=[(0.0, 1.0)])  # the profile is ignored
    heating, cooling = sim._build_bins()
    assert cities == [(("beijing",), {})]
    assert weather.calls == [(annual._HEAT_EDGES, annual._heating_load), (annual._COOL_EDGES, annual._cooling_load)]
    assert [(b.t_out, b.hours, b.load_fraction) for b in heating] == [(-5.0, 100.0, 0.8), (13.0, 50.0, 0.08)]
    assert [(b.t_out, b.hours, b.load_fraction) for b in cooling] == [(31.0, 20.0, 0.7)]
    assert all(type(b.cop_at_bin) is float for b in heating + cooling)
    assert heating[0] is not source and source.cop_at_bin is None  # new records; the weather's are untouched
    assert sim._skipped == 0


def test_a_bin_table_that_is_not_a_list_is_refused(monkeypatch):
    weather = FakeWeather(heating=bins((-5.0, 100.0, 0.8)), cooling=[])
    weather.to_bin_table = lambda edges, load_fraction_fn: tuple(bins((-5.0, 100.0, 0.8)))
    with pytest.raises(TypeError, match="to_bin_table must return a list"):
        simulation(annual, monkeypatch, weather=weather, city="harbin")._build_bins()


def test_neither_city_nor_profile(monkeypatch):
    sim = simulation(annual)
    sim._skipped = 7
    with pytest.raises(ValueError, match="^annual simulation requires city or load_profile$"):
        sim._build_bins()
    assert sim._skipped == 0


def test_profile_bins_have_no_cooling_and_an_empty_profile_no_bins():
    heating, cooling = simulation(annual, load_profile=[(-5, 100), (7, 50.5)])._build_bins()
    assert [b.t_out for b in heating] == [-5.0, 7.0] and cooling == []
    assert simulation(annual, load_profile=[(0.0, -1.0)])._build_bins() == ([], [])


def test_cop_methods_are_looked_up_on_the_instance_for_every_bin():
    class Scripted(annual.AnnualSimulation):
        def _heating_cop(self, t_out, plr=1.0):
            self.seen.append((t_out, plr))
            return None if t_out > 5 else 3  # an int COP is stored as a float

    sim = Scripted(simulation(annual)._input)
    sim._input.load_profile = [(-5, 100), (7, 50.5), (0, 10)]
    sim.seen = []
    heating, _ = sim._build_bins()
    assert sim.seen == [(-5.0, 0.8), (7.0, 0.32), (0.0, 0.6)]
    assert [(b.t_out, b.cop_at_bin) for b in heating] == [(-5.0, 3.0), (0.0, 3.0)]
    assert all(type(b.cop_at_bin) is float for b in heating)


# ---------------------------------------------------------- COP of a bin

def test_map_values_are_used_where_the_map_has_one():
    cop_map = FakeMap({(-20.0, 1.0): 2.0, (0.0, 0.6): 3.0, (10.0, 0.2): 4.0, (0.0, 0.5): 5.0})
    cycle = FakeCycle()
    sim = simulation(annual, cycle=cycle, cop_map=cop_map)
    sim._skipped = 0
    assert sim._heating_cop(-20.0) == 2.0  # outside the frost band: unchanged
    assert sim._heating_cop(0, "0.6") == pytest.approx(3.0 * PENALTY)  # in the band: penalised
    assert sim._cooling_cop(0.0, 0.5) == 5.0  # cooling: never penalised
    assert sim._heating_cop(10.0, 0.2) == 4.0
    assert cop_map.calls == [(-20.0, 1.0), (0.0, 0.6), (0.0, 0.5), (10.0, 0.2)]
    assert all(type(a) is float and type(b) is float for a, b in cop_map.calls)
    assert cycle.calls == []
    # A point without a map value falls back to the cycle, for that point alone.
    assert sim._heating_cop(-21.0, 1.0) == pytest.approx(FakeCycle().cops(-29.0, 45.0)[1])
    assert [c["T_evap"] for c in cycle.calls] == [-29.0]


def test_cycle_points_slide_with_the_outdoor_temperature():
    cycle = FakeCycle()
    sim = simulation(annual, cycle=cycle, superheat=4.0, subcooling=2.0, isentropic_efficiency=0.65)
    sim._skipped = 0
    heating = sim._heating_cop(-10.0, 0.3)
    cooling = sim._cooling_cop(30.0, 0.3)
    fixed = {"superheat": 4.0, "subcooling": 2.0, "eta_isentropic": 0.65}
    assert cycle.calls == [{"T_evap": -18.0, "T_cond": 45.0, **fixed}, {"T_evap": 2.0, "T_cond": 42.0, **fixed}]
    assert heating == pytest.approx(cycle.cops(-18.0, 45.0)[1] * 1.0)  # -10 °C is below the frost band
    assert cooling == pytest.approx(cycle.cops(2.0, 42.0)[0])
    # Limits: evaporating not below -40 °C, condensing not above 70 °C.
    sim._heating_cop(-35.0)
    sim._cooling_cop(60.0)
    assert (cycle.calls[-2]["T_evap"], cycle.calls[-1]["T_cond"]) == (-40.0, 70.0)
    assert type(cycle.calls[-2]["T_evap"]) is float and type(cycle.calls[-1]["T_cond"]) is float


@pytest.mark.parametrize(
    "method, t_out, dropped",
    [
        ("_heating_cop", 52.0, True),  # evaporating at 44 °C: within 1 K of the 45 °C condensing
        ("_heating_cop", 51.99, False),
        ("_cooling_cop", -9.0, True),  # condensing at 3 °C: within 1 K of the 2 °C evaporating
        ("_cooling_cop", -8.99, False),
    ],
)
def test_points_without_lift_are_dropped_without_counting(method, t_out, dropped):
    cycle = FakeCycle(cops=lambda te, tc: (4.0, 5.0))
    sim = simulation(annual, cycle=cycle)
    sim._skipped = 0
    result = getattr(sim, method)(t_out)
    assert (result is None) == dropped and len(cycle.calls) == (0 if dropped else 1)
    assert sim._skipped == 0


@pytest.mark.parametrize(
    "cycle, counted",
    [
        (FakeCycle(fails={(-8.0, 45.0): RefrigerantError("no cycle")}), True),
        (FakeCycle(fails={(-8.0, 45.0): ValueError("bad point")}), True),
        (FakeCycle(power=0.0), True),
        (FakeCycle(power=-1.0), True),
        (FakeCycle(cops=lambda te, tc: (math.nan, math.nan)), True),
        (FakeCycle(cops=lambda te, tc: (-1.0, 0.0)), True),
        (FakeCycle(), False),
    ],
)
def test_failed_heating_points_are_dropped_and_counted(cycle, counted):
    sim = simulation(annual, cycle=cycle)
    sim._skipped = 3
    result = sim._heating_cop(0.0)
    assert (result is None) == counted and sim._skipped == 3 + counted


@pytest.mark.parametrize("value", [0.0, -2.0, math.nan, math.inf])
def test_unusable_cops_are_dropped_and_counted(value):
    """A COP of zero or below, or not finite, would add heat without electricity."""
    sim = simulation(annual, cop_map=FakeMap(lambda t, plr: value if t < 20 else None),
                     cycle=FakeCycle(cops=lambda te, tc: (value, 1.0)))
    sim._skipped = 0
    assert sim._heating_cop(-20.0) is None  # from the map
    assert sim._cooling_cop(30.0) is None  # from the cycle
    assert sim._skipped == 2


def test_other_errors_propagate():
    sim = simulation(annual, cycle=FakeCycle(fails={(2.0, 42.0): RuntimeError("broken")}))
    sim._skipped = 0
    with pytest.raises(RuntimeError, match="broken"):
        sim._cooling_cop(30.0)
    sim._cycle = FakeCycle(fails={(2.0, 42.0): KeyboardInterrupt()})
    with pytest.raises(KeyboardInterrupt):
        sim._cooling_cop(30.0)
    sim._cop_map = FakeMap(lambda t, plr: "3.0")  # a map value must be a number
    with pytest.raises(TypeError):
        sim._heating_cop(0.0)
    for bad in (math.nan, "warm"):
        with pytest.raises(ValueError):
            sim._heating_cop(bad)
    assert sim._skipped == 0


def test_skipped_counts_failures_of_one_build_only():
    # -5 °C fails to solve, 10 °C gives no compressor power... per point; 53 °C has no lift.
    failing = {(-13.0, 45.0): RefrigerantError("no")}

    class Cycle(FakeCycle):
        def solve(self, **kwargs):
            result = super().solve(**kwargs)
            if kwargs["T_evap"] == 2.0:
                result.compressor_power_kw = 0.0
            return result

    sim = simulation(annual, cycle=Cycle(fails=failing), load_profile=[(-5, 10), (10, 10), (53, 10), (0, 10)])
    heating, _ = sim._build_bins()
    assert [b.t_out for b in heating] == [0.0] and sim._skipped == 2
    sim._build_bins()
    assert sim._skipped == 2  # reset at each build


# --------------------------------------------------------------- defrost

@pytest.mark.parametrize(
    "t_out, penalised",
    [(annual._FROST_T_MIN, True), (annual._FROST_T_MAX, True), (0.0, True),
     (math.nextafter(annual._FROST_T_MIN, -math.inf), False), (math.nextafter(annual._FROST_T_MAX, math.inf), False)],
)
def test_defrost_band_includes_both_ends(t_out, penalised):
    sim = simulation(annual)
    result = sim._apply_defrost_penalty(4.0, t_out)
    assert type(result) is float and result == (4.0 * PENALTY if penalised else 4.0)


def test_outside_the_frost_band_the_cop_comes_back_as_given():
    sim = simulation(annual)
    above = annual._FROST_T_MAX + 10.0
    assert sim._apply_defrost_penalty(5, above) == 5 and type(sim._apply_defrost_penalty(5, above)) is int
    marker = object()
    assert sim._apply_defrost_penalty(marker, above) is marker
    with pytest.raises(TypeError):
        sim._apply_defrost_penalty(4.0, None)


def test_defrost_constants_are_read_at_call_time(monkeypatch):
    monkeypatch.setattr(annual, "_DEFROST_FRACTION", 0.2)
    monkeypatch.setattr(annual, "_DEFROST_RECOVERY", 0.0)
    assert simulation(annual)._apply_defrost_penalty(5, 0) == 4.0
