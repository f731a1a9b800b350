"""Operating-point optimiser: the study's calls, penalties for failed trials, the best candidate, seeding."""

import sys
import types

import optuna
import pytest

from fakes import Spy
from fakes.furnace import furnace
from pelorand.suites.thermal.furnace import falvorn, optimize
from pelorand.suites.thermal.furnace.models import FurnaceDesignResult
from pelorand.suites.thermal.furnace.optimize import FurnaceOptimizer, optimize_furnace


@pytest.fixture(autouse=True)
def quiet_optuna():
    # Optuna logs every trial at INFO by default (kept so in the module); keep test output short.
    level = optuna.logging.get_verbosity()
    optuna.logging.set_verbosity(optuna.logging.WARNING)
    yield
    optuna.logging.set_verbosity(level)


class FakeTrial:
    def __init__(self, number, alpha, recovery, log):
        self.number, self.alpha, self.recovery, self.log = number, alpha, recovery, log

    def suggest_float(self, *args, **kwargs):
        self.log.append(("suggest_float", args, kwargs))
        return self.alpha

    def suggest_categorical(self, *args, **kwargs):
        self.log.append(("suggest_categorical", args, kwargs))
        return self.recovery


def fake_optuna(points):
    """An optuna module whose study tries the given (alpha, recovery) points and keeps the best."""
    log = []
    module = types.ModuleType("optuna")
    module.log = log

    class TPESampler:
        def __init__(self, *args, **kwargs):
            log.append(("TPESampler", args, kwargs))

    class Study:
        def optimize(self, func, *args, **kwargs):
            log.append(("optimize", args, kwargs))
            self.values = [func(FakeTrial(i, a, r, log)) for i, (a, r) in enumerate(points)]
            i = max(range(len(points)), key=self.values.__getitem__)
            self.best_value = self.values[i]
            self.best_params = {"excess_air_ratio": points[i][0], "include_heat_recovery": points[i][1]}
            self.best_trial = types.SimpleNamespace(number=i)

    def create_study(*args, **kwargs):
        log.append(("create_study", args, {k: v for k, v in kwargs.items() if k != "sampler"}))
        return Study()

    module.samplers = types.SimpleNamespace(TPESampler=TPESampler)
    module.create_study = create_study
    return module


def test_module_names():
    assert optimize.__all__ == ["FurnaceOptimizer", "optimize_furnace"]
    assert optimize.furnace_design is falvorn.furnace_design


def test_study_calls_and_suggestion_order(monkeypatch):
    fake = fake_optuna([(1.1, False), (1.2, True)])
    monkeypatch.setitem(sys.modules, "optuna", fake)
    r = FurnaceOptimizer(furnace()).optimize(n_trials=2, seed=7)
    calls = [c for c in fake.log if c[0] in ("TPESampler", "create_study", "optimize")]
    assert calls == [("TPESampler", (), {"seed": 7}), ("create_study", (), {"direction": "maximize"}),
                     ("optimize", (), {"n_trials": 2, "show_progress_bar": False})]
    suggestions = [c for c in fake.log if c[0].startswith("suggest")]
    assert suggestions[:2] == [("suggest_float", ("excess_air_ratio", 1.05, 1.3), {}),
                               ("suggest_categorical", ("include_heat_recovery", [False, True]), {})]
    assert list(r) == ["best_efficiency_pct", "base_efficiency_pct", "best_params", "n_trials", "best_result"]
    assert r["n_trials"] == 1 and r["best_params"] == {"excess_air_ratio": 1.2, "include_heat_recovery": True}


def test_score_is_efficiency_plus_recovered_share(monkeypatch):
    monkeypatch.setitem(sys.modules, "optuna", fake_optuna([(1.2, True)]))
    r = FurnaceOptimizer(furnace(heat_recovery_type="something_else")).optimize(n_trials=1)
    best = r["best_result"]
    assert isinstance(best, FurnaceDesignResult) and best.recovery_heat > 0.0
    assert r["best_efficiency_pct"] == best.thermal_efficiency + best.recovery_heat / best.fuel_input_kw * 100.0
    assert r["base_efficiency_pct"] == falvorn.furnace_design(furnace()).thermal_efficiency


def test_best_without_recovery_clears_the_recovery_type(monkeypatch):
    monkeypatch.setitem(sys.modules, "optuna", fake_optuna([(1.25, False)]))
    design = Spy(wraps=falvorn.furnace_design)
    monkeypatch.setattr(optimize, "furnace_design", design)
    inp = furnace(include_heat_recovery=True, heat_recovery_type="air_preheater")
    FurnaceOptimizer(inp).optimize(n_trials=1)
    trial, best, base = (args[0] for args, _ in design.calls)
    assert trial.heat_recovery_type == "air_preheater"  # a trial keeps the input's type when not recovering
    assert (best.excess_air_ratio, best.include_heat_recovery, best.heat_recovery_type) == (1.25, False, None)
    assert base is inp and inp.excess_air_ratio == 1.15


def test_failed_trials_score_the_penalty_and_the_study_goes_on(monkeypatch):
    real = falvorn.furnace_design

    def design(candidate):
        if candidate.include_heat_recovery:
            raise ZeroDivisionError("no fuel")
        return real(candidate)

    monkeypatch.setattr(optimize, "furnace_design", design)
    studies = []
    real_create = optuna.create_study
    monkeypatch.setattr(optuna, "create_study", lambda **kw: studies.append(real_create(**kw)) or studies[-1])
    r = FurnaceOptimizer(furnace()).optimize(n_trials=12, seed=3)
    values = [t.value for t in studies[0].trials]
    assert len(values) == 12 and -1e9 in values
    assert r["best_params"]["include_heat_recovery"] is False and r["best_efficiency_pct"] > 0.0


def test_the_study_keeps_the_input_it_started_with(monkeypatch):
    # A design call that replaces the optimiser's input mid-study changes
    # neither the later candidates nor the base efficiency.
    monkeypatch.setitem(sys.modules, "optuna", fake_optuna([(1.1, False), (1.2, False)]))
    design = Spy(wraps=falvorn.furnace_design)
    inp = furnace()
    opt = FurnaceOptimizer(inp)

    def replacing(candidate):
        opt._input = furnace(operating_temperature=600.0)
        return design(candidate)

    monkeypatch.setattr(optimize, "furnace_design", replacing)
    opt.optimize(n_trials=2)
    assert [args[0].operating_temperature for args, _ in design.calls] == [inp.operating_temperature] * 4
    assert design.calls[-1][0][0] is inp


def test_keyboard_interrupt_ends_the_study(monkeypatch):
    monkeypatch.setattr(optimize, "furnace_design", Spy(raises=KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        FurnaceOptimizer(furnace()).optimize(n_trials=5)


def test_unknown_objective_before_anything_runs(monkeypatch):
    design = Spy(wraps=falvorn.furnace_design)
    monkeypatch.setattr(optimize, "furnace_design", design)
    monkeypatch.setitem(sys.modules, "optuna", None)
    with pytest.raises(ValueError) as err:
        FurnaceOptimizer(furnace()).optimize("min_cost")
    assert str(err.value) == "unknown objective 'min_cost' (only max_efficiency)" and design.call_count == 0
    with pytest.raises(ImportError):
        FurnaceOptimizer(furnace()).optimize()


@pytest.mark.parametrize("call, message", [
    (lambda: FurnaceOptimizer(furnace()).optimize(objective=1), "objective must be a str, not int"),
    (lambda: FurnaceOptimizer(furnace()).optimize(n_trials=10.0), "n_trials must be an int, not float"),
    (lambda: FurnaceOptimizer(furnace()).optimize(seed=None), "seed must be an int, not NoneType"),
    (lambda: FurnaceOptimizer(furnace()).optimize(None, "x", "y"), "objective must be a str, not NoneType"),
    (lambda: optimize_furnace(furnace(), n_trials=None), "n_trials must be an int, not NoneType"),
])
def test_argument_types(monkeypatch, call, message):
    # refused with a TypeError naming the argument, before Optuna is imported
    monkeypatch.setitem(sys.modules, "optuna", None)
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_same_seed_same_search():
    a = optimize_furnace(furnace(), n_trials=8)
    b = FurnaceOptimizer(furnace()).optimize(n_trials=8, seed=42)
    assert a["best_params"] == b["best_params"] and a["best_efficiency_pct"] == b["best_efficiency_pct"]
    assert 1.05 <= a["best_params"]["excess_air_ratio"] <= 1.3 and 0 <= a["n_trials"] < 8


def test_convenience_function_defaults_and_result_type(monkeypatch):
    calls = []

    class Fake:
        def __init__(self, design_input):
            self.design_input = design_input

        def optimize(self, *args, **kwargs):
            calls.append((args, kwargs))
            return calls[-1]

    monkeypatch.setattr(optimize, "FurnaceOptimizer", Fake)
    with pytest.raises(TypeError, match="must return a dict"):
        optimize_furnace(furnace())
    assert calls == [((), {"n_trials": 100})]
    with pytest.raises(TypeError):
        optimize_furnace(furnace(), n_trials=2.5)
