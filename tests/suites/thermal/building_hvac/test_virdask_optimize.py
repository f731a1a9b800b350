"""Design optimisation: dispatch, bounds, penalties, failure scores, seeds, the Pareto front."""

import sys
import types

import numpy as np
import optuna
import pytest

from fakes import typical_office
from fakes.building_eval import FakeDesign
from pelorand.suites.thermal.building_hvac import virdask


@pytest.fixture
def fake_design(monkeypatch):
    fake = FakeDesign()
    monkeypatch.setattr(virdask, "hvac_design", fake)
    return fake


def result(peak_cooling=50.0, peak_heating=30.0, energy=1000.0):
    return types.SimpleNamespace(annual_total_energy_kwh=energy, peak_cooling_load_kw=peak_cooling,
                                 peak_heating_load_kw=peak_heating)


class FakeTrial:
    def __init__(self):
        self.asked = []

    def suggest_float(self, name, low, high):
        self.asked.append((name, low, high))
        return (low + high) / 2


# ---------------------------------------------------------------- before the study
@pytest.mark.parametrize(
    "kwargs, match",
    [({"objective": "Pareto"}, r"^unknown objective 'Pareto' \(supported: min_annual_energy, pareto\)$"),
     ({"constraint_peak_load_kw": 0}, "constraint_peak_load_kw must be a finite value > 0 kW .*got 0.0"),
     ({"objective": "pareto", "constraint_peak_load_kw": -5.0}, "got -5.0"),
     ({"constraint_peak_load_kw": float("nan")}, "got nan"),
     ({"constraint_peak_load_kw": "inf"}, "got inf"),
     # A trial count that can never be reached; the objective and the cap are checked first.
     ({"n_trials": float("nan")}, r"^n_trials must be finite, got nan$"),
     ({"objective": "pareto", "n_trials": float("inf")}, r"^n_trials must be finite, got inf$"),
     ({"n_trials": np.float32("-inf")}, r"^n_trials must be finite, got -inf$"),
     ({"objective": "Pareto", "n_trials": float("nan")}, "unknown objective"),
     ({"constraint_peak_load_kw": 0, "n_trials": float("nan")}, "constraint_peak_load_kw")],
)
def test_objective_and_cap_are_checked_before_optuna_is_imported(monkeypatch, fake_design, kwargs, match):
    monkeypatch.setitem(sys.modules, "optuna", None)
    with pytest.raises(ValueError, match=match):
        virdask.optimize_design(typical_office(), **kwargs)
    with pytest.raises(ImportError):
        virdask.optimize_design(typical_office(), "pareto", 80)
    assert fake_design.calls == []


@pytest.mark.parametrize("base, low, high", [(0.2, 0.2, 0.3), (0.3, 0.3, 0.45), (0.5, 0.3, 0.75)])
def test_suggested_bounds(base, low, high):
    trial = FakeTrial()
    values = virdask._suggest_params(trial, base)
    assert [name for name, _, _ in trial.asked] == ["wall_u", "window_shgc", "system_cop"]
    assert trial.asked[0][1:] == pytest.approx((low, high), rel=1e-15)
    assert trial.asked[1:] == [("window_shgc", 0.2, 0.6), ("system_cop", 2.5, 6.0)]
    assert values == tuple(sum(bounds) / 2 for _, *bounds in trial.asked)


@pytest.mark.parametrize(
    "peak, cap, expected",
    [(50.0, None, 1000.0), (50.0, 50.0, 1000.0), (55.0, 50, 1000.0 + 1.1e9), (1.0, 0.001, 1000.0 + 1e12)],
)
def test_energy_penalty(peak, cap, expected):
    assert virdask._energy_penalty(result(peak_cooling=peak), cap, 1000.0) == pytest.approx(expected, rel=1e-12)


def test_energy_penalty_divides_before_it_adds():
    # energy + 1e9 * (peak / cap): a zero cap fails at the division, whatever the energy is.
    with pytest.raises(ZeroDivisionError):
        virdask._energy_penalty(result(peak_cooling=1.0), 0.0, "not a number")


def test_pareto_objectives_use_the_candidates_own_cop(monkeypatch):
    calls = []
    service = types.ModuleType("pelorand.core.energy_carbon")
    service.carbon_cost_summary = lambda kwh, kw: calls.append((kwh, kw)) or {
        "annual_carbon_tonne": {"total_tonne": kwh / 1000.0}, "annual_total_cost_yuan": kw * 10.0}
    monkeypatch.setitem(sys.modules, "pelorand.core.energy_carbon", service)
    r = result(peak_cooling=40.0, peak_heating=60.0, energy=2000.0)
    assert virdask._pareto_objectives(r, typical_office(system_cop=4.0)) == (2000.0, 2.0, 150.0)
    virdask._pareto_objectives(r, typical_office().model_copy(update={"system_cop": 0.5}))  # floored at COP 1
    assert calls == [(2000.0, 15.0), (2000.0, 60.0)]


# ---------------------------------------------------------------- studies
def test_single_objective_is_seeded_and_reports_the_best_trial(fake_design):
    building = typical_office()
    first = virdask.optimize_design(building, n_trials=12, seed=7)
    assert first == virdask.optimize_design(building, "min_annual_energy", None, 12, 7)
    assert list(first) == ["best_annual_energy_kwh", "best_params", "n_trials"]
    assert list(first["best_params"]) == ["wall_u", "window_shgc", "system_cop"]
    assert 0 <= first["n_trials"] < 12 and len(fake_design.calls) == 24
    best = fake_design.calls[first["n_trials"]]
    assert first["best_annual_energy_kwh"] == fake_design.values(best)[0]
    assert best.system_cop == first["best_params"]["system_cop"]
    assert first != virdask.optimize_design(building, n_trials=12, seed=8)


def test_cap_penalties_in_both_modes(fake_design, monkeypatch):
    # every candidate's peak is 50 + 100 x SHGC >= 70 kW: a 35 kW cap always penalises
    single = virdask.optimize_design(typical_office(), constraint_peak_load_kw=35, n_trials=3)
    best = fake_design.calls[single["n_trials"]]
    energy, _, peak, _ = fake_design.values(best)
    assert single["best_annual_energy_kwh"] == pytest.approx(energy + 1e9 * peak / 35.0, rel=1e-12)

    monkeypatch.setattr(virdask, "_pareto_objectives", lambda r, d: (r.annual_total_energy_kwh, 2.0, 3.0))
    fake_design.calls.clear()
    pareto = virdask.optimize_design(typical_office(), "pareto", 35.0, 3)
    for entry in pareto["front"]:
        candidate = next(c for c in fake_design.calls if c.system_cop == entry["params"]["system_cop"])
        energy, _, peak, _ = fake_design.values(candidate)
        f = peak / 35.0
        assert (entry["annual_energy_kwh"], entry["annual_carbon_tonne"], entry["annual_cost_yuan"]) == pytest.approx(
            (energy + 1e9 * f, 2.0 + 1e6 * f, 3.0 + 1e9 * f), rel=1e-12)


def test_pareto_front_sorted_by_energy(fake_design, monkeypatch):
    monkeypatch.setattr(virdask, "_pareto_objectives",
                        lambda r, d: (r.annual_total_energy_kwh, 1e6 / r.annual_total_energy_kwh, d.windows[0].shgc))
    out = virdask.optimize_design(typical_office(), objective="pareto", n_trials=10, seed=3)
    energies = [e["annual_energy_kwh"] for e in out["front"]]
    assert energies == sorted(energies) and out["n_pareto"] == len(out["front"]) > 1 and out["n_trials"] == 10
    assert all(list(e) == ["params", "annual_energy_kwh", "annual_carbon_tonne", "annual_cost_yuan"] for e in out["front"])


def test_failed_designs_score_1e12_and_the_study_goes_on(monkeypatch):
    fake = FakeDesign(raises=RuntimeError("no weather for this city"))
    monkeypatch.setattr(virdask, "hvac_design", fake)
    single = virdask.optimize_design(typical_office(), n_trials=3)
    assert single["best_annual_energy_kwh"] == 1e12 and len(fake.calls) == 3
    pareto = virdask.optimize_design(typical_office(), "pareto", n_trials=2)
    assert pareto["front"] and all(
        (e["annual_energy_kwh"], e["annual_carbon_tonne"], e["annual_cost_yuan"]) == (1e12, 1e12, 1e12) for e in pareto["front"])


@pytest.mark.parametrize("where", ["hvac_design", "_make_candidate"])
def test_interrupts_and_errors_outside_the_design_end_the_study(monkeypatch, fake_design, where):
    error = KeyboardInterrupt() if where == "hvac_design" else RuntimeError("bad candidate")

    def fail(*args):
        raise error

    monkeypatch.setattr(virdask, where, fail)
    with pytest.raises(type(error)):
        virdask.optimize_design(typical_office(), n_trials=5)


@pytest.mark.parametrize("n_trials", [2, 2.0, None])
def test_trial_counts_reach_optuna_as_given(monkeypatch, fake_design, n_trials):
    seen = []

    class Reached(Exception):
        pass

    def optimize(self, func, n_trials=None, **kwargs):
        seen.append(n_trials)
        raise Reached

    monkeypatch.setattr(optuna.study.Study, "optimize", optimize)
    with pytest.raises(Reached):
        virdask.optimize_design(typical_office(), n_trials=n_trials)
    assert seen == [n_trials] and type(seen[0]) is type(n_trials)


def test_zero_trials(fake_design):
    assert virdask.optimize_design(typical_office(), "pareto", n_trials=0) == {"front": [], "n_pareto": 0, "n_trials": 0}
    with pytest.raises(ValueError):  # Optuna: no completed trial to report
        virdask.optimize_design(typical_office(), n_trials=0)


def test_a_design_without_walls_fails_before_the_study(fake_design):
    with pytest.raises(ValueError, match="empty"):
        virdask.optimize_design(typical_office(walls=[]), n_trials=2)
    assert fake_design.calls == []


def test_a_short_real_optimisation():
    building = typical_office(city="guangzhou")
    out = virdask.optimize_design(building, "pareto", constraint_peak_load_kw=500.0, n_trials=3, seed=1)
    assert 1 <= out["n_pareto"] <= 3 and out["n_trials"] == 3
    for entry in out["front"]:
        assert 1e4 < entry["annual_energy_kwh"] < 2e5 and entry["annual_carbon_tonne"] > 0 and entry["annual_cost_yuan"] > 0
        assert 0.2 <= entry["params"]["window_shgc"] <= 0.6 and 2.5 <= entry["params"]["system_cop"] <= 6.0
