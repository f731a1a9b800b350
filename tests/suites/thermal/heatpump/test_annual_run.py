"""The annual run: the metrics dictionary, the calls to the seasonal metrics, the IPLV, the bin
energy sums, the GWP check and the convenience function."""

import math
import sys
import types

import pytest

import reference.hvac_system as reference
from fakes import Spy
from fakes.heatpump import FakeCycle, FakeMap, bins, simulation
from fakes.oracle import assert_same_outcome
from pelorand.core.hvac_system import HVACSystemModel
from pelorand.core.refrigerant_cycle import RefrigerantError
from pelorand.suites.thermal.heatpump import annual
from pelorand.suites.thermal.heatpump.models import StandardName

ALWAYS = ["gwp_check", "seasonal_cop", "annual_energy_kwh", "annual_delivered_kwh", "annual_hours", "skipped_bins"]
ALL_KEYS = ["gwp_check", "iplv", "scop_heating", "scop_cooling", "eu_energy_label", "seer", "hspf", "seasonal_cop",
            "annual_energy_kwh", "annual_delivered_kwh", "annual_hours", "skipped_bins"]
# Outside the frost band, so the map's COPs are used as they stand.
PROFILE = [(-20.0, 100.0), (10.0, 300.0)]


class FakeSeasonal:
    """Records the calls made on the class; returns markers that must reach the metrics unchanged."""

    calls: list = []
    scop_result = types.SimpleNamespace(scop_h=object(), scop_c=object(), eu_energy_label=object())
    pair = (object(), object())

    @classmethod
    def scop(cls, *args, **kwargs):
        cls.calls.append(("scop", args, kwargs))
        return cls.scop_result

    @classmethod
    def seer_hspf(cls, *args, **kwargs):
        cls.calls.append(("seer_hspf", args, kwargs))
        return cls.pair

    @classmethod
    def ipvl(cls, *args, **kwargs):
        cls.calls.append(("ipvl", args, kwargs))
        return 4


@pytest.fixture
def seasonal(monkeypatch):
    fake = type("FakeSeasonal", (FakeSeasonal,), {"calls": []})
    monkeypatch.setattr(annual, "SeasonalPerformance", fake)
    return fake


def mapped(cop=2.5, **overrides):
    """A simulation whose map gives ``cop`` at every heating point (none in cooling)."""
    overrides.setdefault("load_profile", PROFILE)
    return simulation(annual, cop_map=FakeMap(lambda t, plr: cop if t < 18 else None), **overrides)


# ---------------------------------------------------------------- keys

def test_no_standards_gives_the_six_keys_and_still_solves_the_design_point():
    cycle = FakeCycle()
    sim = mapped(cycle=cycle, seasonal_standards=())
    result = sim.run()
    assert list(result) == ALWAYS
    assert [c.get("Q_evap") for c in cycle.calls] == [10.0]


@pytest.mark.parametrize(
    "standards",
    [["us_ahri", "eu_erp", "gb_iplv"], ("gb_iplv", "eu_erp", "iso_9999", "us_ahri", "eu_erp"),
     [StandardName.EU_ERP, StandardName.US_AHRI, StandardName.GB_IPLV], iter(["us_ahri", "gb_iplv", "eu_erp"])],
)
def test_all_standards_give_the_twelve_keys_in_table_order(standards, seasonal):
    result = mapped(seasonal_standards=standards).run()
    assert list(result) == ALL_KEYS
    assert [call[0] for call in seasonal.calls] == ["ipvl", "scop", "seer_hspf"]  # once each
    assert result["scop_heating"] is seasonal.scop_result.scop_h
    assert result["scop_cooling"] is seasonal.scop_result.scop_c
    assert result["eu_energy_label"] is seasonal.scop_result.eu_energy_label
    assert (result["seer"], result["hspf"]) == seasonal.pair and result["seer"] is seasonal.pair[0]
    assert result["iplv"] == 4.0 and type(result["iplv"]) is float


def test_seasonal_calls_receive_the_bins(seasonal, monkeypatch):
    heating, cooling = bins((-5.0, 100.0, 0.8)), bins((30.0, 50.0, 0.6))
    for b in heating + cooling:
        b.cop_at_bin = 3.0
    sim = mapped(seasonal_standards=["eu_erp", "us_ahri"])
    monkeypatch.setattr(sim, "_build_bins", lambda: (heating, cooling), raising=False)
    sim._skipped = 0  # normally set by the bin build replaced here
    sim.run()
    design_kw = sim._design_heating_capacity_kw()
    (_, scop_args, scop_kwargs), (_, seer_args, seer_kwargs) = seasonal.calls
    assert scop_args == (heating,) and scop_args[0] is heating
    assert scop_kwargs == {"bins_cooling": cooling, "design_capacity_kw": design_kw, "part_load_factor": 0.9,
                           "controls_factor": 1.0}
    assert seer_args[0] is cooling and seer_args[1] is heating and seer_kwargs == {}


def test_a_profile_gives_no_cooling_bins_to_the_seasonal_calls(seasonal):
    result = mapped(seasonal_standards=["eu_erp", "us_ahri"], load_profile=[(0.0, -5.0)]).run()
    (_, scop_args, scop_kwargs), (_, seer_args, _) = seasonal.calls
    assert scop_args == ([],) and scop_kwargs["bins_cooling"] is None
    assert seer_args == ([], [])
    assert (result["annual_energy_kwh"], result["annual_delivered_kwh"], result["annual_hours"]) == (0.0, 0.0, 0.0)
    assert result["seasonal_cop"] is None


def test_a_seer_hspf_result_must_hold_exactly_two_values(seasonal):
    seasonal.pair = (1.0, 2.0, 3.0)
    with pytest.raises(ValueError, match="too many values to unpack"):
        mapped(seasonal_standards=["us_ahri"]).run()


# ------------------------------------------------------------------ IPLV

@pytest.mark.parametrize(
    "plf, factors",
    [(lambda plr: plr, [1.0, 1.0, 1.0, 1.0]), (lambda plr: 1.0, [1.0, 0.75, 0.5, 0.25]),
     (lambda plr: 1, [1.0, 0.75, 0.5, 0.25])],
)
def test_iplv_is_weighted_over_the_part_load_cops(plf, factors, seasonal):
    cycle = FakeCycle(cops=lambda te, tc: (4.0, 5.0))
    sim = mapped(cycle=cycle)
    system = Spy(wraps=plf)
    sim._system = types.SimpleNamespace(part_load_factor=system)
    assert sim._ipvl() == 4.0
    assert cycle.calls[-1] == {"T_evap": 2.0, "T_cond": 45.0, "superheat": 5.0, "subcooling": 3.0,
                               "eta_isentropic": 0.7}  # no duty
    assert system.calls == [((r,), {}) for r in (1.0, 0.75, 0.5, 0.25)]
    (_, (cops,), kwargs), = seasonal.calls
    assert kwargs == {"standard": "gb"}
    assert list(cops) == [1.0, 0.75, 0.5, 0.25] and all(type(k) is float for k in cops)
    assert list(cops.values()) == pytest.approx([4.0 * f for f in factors], rel=1e-15)


def test_iplv_with_the_packaged_system_and_seasonal_metrics():
    sim = mapped(cycle=FakeCycle(cops=lambda te, tc: (4.0, 5.0)))
    # EN 14825 cycling loss Cd = 0.25: COP x (1 - 0.25 (1 - plr)), GB/T 17758 weights 2.3/41.5/46.1/10.1 %.
    expected = 4.0 * (0.023 * 1.0 + 0.415 * 0.9375 + 0.461 * 0.875 + 0.101 * 0.8125)
    assert sim._ipvl() == pytest.approx(expected, rel=1e-12)


@pytest.mark.parametrize("cycling_loss", [1.0, 1.5, 2.0, 4.0, float("inf")])
def test_iplv_with_a_cycling_loss_set_on_the_packaged_system(monkeypatch, cycling_loss):
    # The model is built with a valid coefficient; one set afterwards is not checked again.
    def iplv(model_class):
        monkeypatch.setattr(annual, "HVACSystemModel", model_class)
        sim = mapped(cycle=FakeCycle(cops=lambda te, tc: (4.0, 5.0)))
        sim._system.cycling_loss_coefficient = cycling_loss
        return sim._ipvl()

    assert_same_outcome(lambda: iplv(HVACSystemModel), lambda: iplv(reference.HVACSystemModel))


@pytest.mark.parametrize("zero", ["power", "plf"])
def test_iplv_division_by_zero(zero):
    sim = mapped(cycle=FakeCycle(power=0.0) if zero == "power" else FakeCycle())
    if zero == "plf":
        sim._system = types.SimpleNamespace(part_load_factor=lambda plr: 0.0)
    with pytest.raises(ZeroDivisionError):
        sim._ipvl()


@pytest.mark.parametrize("missing, first", [
    (["evaporating_temp", "condensing_temp"], "evaporating_temp"),
    (["condensing_temp", "isentropic_efficiency"], "condensing_temp"),
])
def test_design_point_reads_the_cycle_arguments_in_order(missing, first):
    sim = simulation(annual)
    fields = dict(vars(sim._input))
    for name in missing:
        del fields[name]
    sim._input = types.SimpleNamespace(**fields)
    with pytest.raises(AttributeError, match=f"'{first}'$"):
        sim._ipvl()


# ------------------------------------------------------------ energy

def test_energy_totals_of_a_profile():
    cycle = FakeCycle()
    sim = mapped(cop=2.5, cycle=cycle)
    result = sim.run()
    design_kw = cycle.solve(T_evap=2.0, T_cond=45.0, superheat=5.0, subcooling=3.0, eta_isentropic=0.7,
                            Q_evap=10.0).heating_capacity_kw
    delivered = 100.0 * 1.0 * design_kw + 300.0 * 0.2 * design_kw  # the load fraction clips to 1 at -20 °C
    assert result["annual_delivered_kwh"] == pytest.approx(delivered, rel=1e-14)
    assert result["annual_energy_kwh"] == pytest.approx(delivered / 2.5, rel=1e-14)
    assert result["seasonal_cop"] == pytest.approx(2.5, rel=1e-14)
    assert result["annual_hours"] == 400.0 and result["skipped_bins"] == 0
    assert all(type(result[k]) is float for k in ALWAYS[1:5]) and type(result["skipped_bins"]) is int


def test_no_bin_with_a_cop():
    sim = simulation(annual, cycle=FakeCycle(fails={(-28.0, 45.0): RefrigerantError("x")}),
                     load_profile=[(-20.0, 10.0), (53.0, 5.0)])
    result = sim.run()
    assert result == {"gwp_check": result["gwp_check"], "seasonal_cop": None, "annual_energy_kwh": 0.0,
                      "annual_delivered_kwh": 0.0, "annual_hours": 0.0, "skipped_bins": 1}


def test_bin_energy_sums():
    sim = simulation(annual, cooling_capacity=7.0)
    mixed = bins((-5.0, 10.0, 0.5), (0.0, 20.0, 0.25), (5.0, 4.0, 1.0))
    for b, cop in zip(mixed, (2.0, 0.0, -1.0)):
        b.cop_at_bin = cop
    # Bins with a COP of zero or below add delivered energy but no electricity.
    assert sim._bin_energy(mixed, 8.0) == (10 * 0.5 * 8 + 20 * 0.25 * 8 + 4 * 8.0, 10 * 0.5 * 8 / 2.0)
    assert sim._bin_energy_cooling(mixed) == (10 * 0.5 * 7 + 20 * 0.25 * 7 + 4 * 7.0, 10 * 0.5 * 7 / 2.0)
    assert sim._bin_energy([], None) == (0.0, 0.0)
    assert type(sim._bin_energy([], None)[0]) is float
    del sim._input.cooling_capacity  # not read for an empty list
    assert sim._bin_energy_cooling([]) == (0.0, 0.0)


@pytest.mark.parametrize("field, value", [("hours", math.nan), ("load_fraction", math.inf), ("cop_at_bin", math.nan)])
def test_bin_energy_refuses_non_finite_bins(field, value):
    b = bins((0.0, 10.0, 0.5), (1.0, 10.0, 0.5))
    b[0].cop_at_bin = b[1].cop_at_bin = 3.0
    setattr(b[1], field, value)
    with pytest.raises(ValueError, match=rf"bins\[1\]\.{field} must be finite"):
        simulation(annual)._bin_energy(b, 5.0)
    setattr(b[1], field, 1.0)
    with pytest.raises(ValueError, match="design_kw must be finite, got nan"):
        simulation(annual)._bin_energy(b, math.nan)


# --------------------------------------------------------- run as a whole

def test_run_builds_bins_once_per_run_and_repeats_equal(monkeypatch):
    cycle = FakeCycle(fails={(-28.0, 45.0): RefrigerantError("x")})
    sim = mapped(cop=2.5, cycle=cycle, load_profile=[(-20.0, 10.0), (0.5, 5.0)],
                 seasonal_standards=["gb_iplv", "eu_erp", "us_ahri"])
    sim._cop_map = FakeMap(lambda t, plr: None if t < -10 else 3.0)
    build = Spy(wraps=sim._build_bins)
    monkeypatch.setattr(sim, "_build_bins", build, raising=False)
    first, second = sim.run(), sim.run()
    assert build.call_count == 2
    assert first == second and first["skipped_bins"] == 1  # not accumulated across runs
    assert first["annual_hours"] == 5.0


def test_input_without_city_or_profile_fails_before_any_metric(monkeypatch):
    gwp = Spy(returns={})
    sim = simulation(annual)
    monkeypatch.setattr(sim, "_gwp", gwp, raising=False)
    with pytest.raises(ValueError, match="annual simulation requires city or load_profile"):
        sim.run()
    assert gwp.call_count == 0


@pytest.mark.parametrize(
    "standards, failing",
    [([], lambda kwargs: "Q_evap" in kwargs),  # the design capacity, solved at every run
     (["gb_iplv"], lambda kwargs: "Q_evap" not in kwargs)],  # the IPLV's full-load point
)
def test_design_point_failures_propagate(standards, failing):
    class Cycle(FakeCycle):
        def solve(self, **kwargs):
            if failing(kwargs):
                raise RefrigerantError("design point")
            return super().solve(**kwargs)

    with pytest.raises(RefrigerantError, match="design point"):
        mapped(cycle=Cycle(), seasonal_standards=standards).run()


def test_gwp_check_is_imported_at_each_call(monkeypatch):
    marker = {"gwp": "marker"}
    calls = []
    fake = types.ModuleType("pelorand.core.refrigerant_cycle")
    fake.gwp_check = lambda *args, **kwargs: calls.append((args, kwargs)) or marker
    monkeypatch.setitem(sys.modules, "pelorand.core.refrigerant_cycle", fake)
    result = mapped(refrigerant="R32").run()
    assert result["gwp_check"] is marker and calls == [(("R32",), {})]
    del fake.gwp_check
    with pytest.raises(ImportError, match="cannot import name 'gwp_check'"):
        mapped().run()
    monkeypatch.setitem(sys.modules, "pelorand.core.refrigerant_cycle", None)
    with pytest.raises(ImportError):
        mapped().run()


def test_real_gwp_check_and_convenience_function(monkeypatch):
    result = mapped(refrigerant="R32").run()
    assert result["gwp_check"]["gwp_100yr"] == 677.0 and result["gwp_check"]["below_limit"] is True

    class Recorded(annual.AnnualSimulation):
        runs = []

        def run(self):
            Recorded.runs.append(self._input)
            return "ran"

    monkeypatch.setattr(annual, "AnnualSimulation", Recorded)
    data = mapped()._input
    assert annual.annual_simulation(data) == "ran" and Recorded.runs == [data]
