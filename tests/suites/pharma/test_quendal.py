"""Design-space scans with a table-driven model: records, boundaries, point evaluation, both scans in-process."""
import ast
import copy
import logging
import sys
from types import SimpleNamespace

import numpy as np
import pytest

from fakes import Spy, run_python
from fakes.design_space import RUNS, IndexDistribution, TableModel, cell, scripted_input
from fakes.memory import run_with_failing_allocations
from pelorand.analysis.uncertainty import Normal, Uniform
from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization import quendal as q

NAMES = ("collapse", "meltback", "condenser_overload", "choked_flow")
ZERO = dict.fromkeys(NAMES, 0)
T, F = True, False


@pytest.fixture(autouse=True)
def table_model(monkeypatch):
    monkeypatch.setattr(q, "LyophilizationModel", TableModel)
    RUNS.clear()
    yield
    RUNS.clear()


def test_module_surface():
    assert q.__all__ == ["DesignSpaceResult", "RobustDesignSpaceResult", "boundary_from_mask", "compute_quendal",
                         "robust_quendal"]
    assert q._CONSTRAINT_NAMES == NAMES and q._ROBUST_PROBABILITY == 0.95
    assert q._SILENCED_LOGGERS == ("pelorand.core.moving_boundary", "pelorand.suites.pharma.lyophilization.models")
    assert q.LyophilizationInput is LyophilizationInput
    assert callable(q.result_feasible_fraction) and "result_feasible_fraction" not in q.__all__


@pytest.mark.parametrize("setup, kind, message", [
    ("sys.modules['pelorand.suites.pharma.lyophilization.models'] = None", "ModuleNotFoundError", "models halted"),
    ("sys.modules['pelorand.config.pharma_schemas'] = types.ModuleType('pelorand.config.pharma_schemas')",
     "ImportError", "cannot import name 'LyophilizationInput'"),
])
def test_a_missing_outside_name_fails_the_import(setup, kind, message):
    proc = run_python(f"import sys, types\n{setup}\ntry:\n"
                      "    import pelorand.suites.pharma.lyophilization.quendal\n"
                      "except BaseException as exc:\n    print(repr((type(exc).__name__, str(exc))))\n")
    assert proc.returncode == 0, proc.stderr
    got = ast.literal_eval(proc.stdout.strip().splitlines()[-1])
    assert got[0] == kind and message in got[1]


# ------------------------------------------------------------------ records


def test_records_own_their_defaults_and_take_fields_in_order():
    a = q.DesignSpaceResult(np.array([1.0]), np.array([5.0]), np.array([[True]]))
    b = q.DesignSpaceResult(T_grid=np.array([1.0]), P_grid=np.array([5.0]), feasible=np.array([[True]]))
    lists = ("collapse_boundary", "meltback_boundary", "choked_boundary", "condenser_boundary")
    assert all(getattr(a, n) == [] and getattr(a, n) is not getattr(b, n) for n in lists)
    assert a.metadata == {} and a.metadata is not b.metadata
    assert len({id(getattr(a, n)) for n in lists}) == 4
    a.feasible = np.array([[False]])  # ordinary, reassignable fields
    assert a.feasible_fraction == 0.0
    r = q.RobustDesignSpaceResult(np.array([1.0]), np.array([5.0]), np.array([[0.5]]))
    s = q.RobustDesignSpaceResult(np.array([1.0]), np.array([5.0]), np.array([[0.5]]))
    assert r.robust_boundary == [] and r.robust_boundary is not s.robust_boundary and r.metadata is not s.metadata


@pytest.mark.parametrize(
    "feasible, fraction, rounded",
    [
        ([[T, F], [F, F]], 0.25, 0.25),
        ([[T, F, F]], 1 / 3, 0.3333),
        ([[T, T], [T, T]], 1.0, 1.0),
        (np.zeros((0, 3), bool), 0.0, 0.0),
    ],
)
def test_feasible_fraction(feasible, fraction, rounded):
    mask = np.array(feasible, dtype=bool)
    r = q.DesignSpaceResult(np.arange(max(mask.shape[0], 1), dtype=float), np.array([5.0, 6.0]), mask)
    assert type(r.feasible_fraction) is float and r.feasible_fraction == fraction
    assert q.result_feasible_fraction(mask) == fraction
    assert r.to_dict()["feasible_fraction"] == rounded


def test_design_space_to_dict():
    r = q.DesignSpaceResult(np.array([-10.0]), np.array([5.0, 7.5, 10.0]), np.array([[T, T, F]]),
                            collapse_boundary=[(-10.0, 10.0)], metadata={"n_T": 1})
    d = r.to_dict()
    assert list(d) == ["n_T", "n_P", "feasible_fraction", "T_range_C", "P_range_Pa", "collapse_boundary",
                       "meltback_boundary", "choked_boundary", "condenser_boundary", "metadata"]
    assert (d["n_T"], d["n_P"], d["T_range_C"], d["P_range_Pa"]) == (1, 3, [-10.0, -10.0], [5.0, 10.0])
    assert all(type(v) is float for v in d["T_range_C"] + d["P_range_Pa"]) and type(d["n_T"]) is int
    for name in ("collapse_boundary", "meltback_boundary", "choked_boundary", "condenser_boundary", "metadata"):
        assert d[name] is getattr(r, name)
    with pytest.raises(IndexError):
        q.DesignSpaceResult(np.array([]), np.array([5.0]), np.zeros((0, 1), bool)).to_dict()


def test_robust_to_dict_reports_the_module_threshold():
    r = q.RobustDesignSpaceResult(np.array([-40.0, -38.0]), np.array([5.0]), np.array([[1.0], [0.5]]),
                                  metadata={"robust_threshold": 0.5})
    d = r.to_dict()
    assert list(d) == ["n_T", "n_P", "robust_threshold", "T_range_C", "P_range_Pa", "robust_boundary", "metadata"]
    assert d["robust_threshold"] == 0.95 and (d["n_T"], d["n_P"]) == (2, 1)
    assert d["T_range_C"] == [-40.0, -38.0] and d["robust_boundary"] is r.robust_boundary
    assert d["metadata"] is r.metadata


# ----------------------------------------------------------------- boundary


@pytest.mark.parametrize(
    "mask, axis, expected",
    [
        ([[T, T, F, F, F], [T, T, T, T, T], [F, T, T, T, T]], 1, [(0.0, 1.5)]),
        ([[T, F, T, T]], 1, [(0.0, 0.5)]),  # only the first transition counts
        ([[T, T, T, F]], 1, [(0.0, 2.5)]),  # unsafe only at the end: n - 1.5
        ([[T, T, T], [F, T, F]], 0, [(0.0, 0.5), (2.0, 0.5)]),  # columns along the rows
        ([[T, T, F], [F, T, F]], 0, [(0.0, 0.5)]),  # column 2 starts unsafe
        ([[T, T, F], [T, F, F]], 1.9, [(0.0, 1.5), (1.0, 0.5)]),  # int(1.9) == 1
        (np.zeros((0, 4), bool), 1, []),  # no lines to scan
    ],
)
def test_boundary_from_mask(mask, axis, expected):
    pairs = q.boundary_from_mask(np.array(mask, dtype=bool), axis)
    assert pairs == expected and all(type(v) is float for pair in pairs for v in pair)


@pytest.mark.parametrize(
    "mask, error, message",
    [
        (np.ones(4, bool), ValueError, "not enough values to unpack"),
        (np.ones((2, 2, 2), bool), ValueError, "too many values to unpack"),
        (np.ones((2, 0), bool), ValueError, "empty sequence"),
    ],
)
def test_boundary_from_mask_errors(mask, error, message):
    with pytest.raises(error, match=message):
        q.boundary_from_mask(mask)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((0.0, 1.0, 0.3), [0.0, 0.3, 0.6, 0.9]),
        ((0.0, 1.0, 0.25), [0.0, 0.25, 0.5, 0.75, 1.0]),
        ((5, "30", 0.5), list(np.arange(5.0, 30.0 + 0.5e-9, 0.5))),
    ],
)
def test_grid_values_include_hi_only_on_the_grid(args, expected):
    grid = q._grid_values(*args)
    assert grid.dtype == np.float64
    np.testing.assert_array_equal(grid, np.arange(float(args[0]), float(args[1]) + float(args[2]) * 1e-9,
                                                  float(args[2]), dtype=np.float64))
    assert grid.tolist() == pytest.approx(expected, abs=1e-12)


# ----------------------------------------------------------- one point


@pytest.mark.parametrize("coarse, nodes, dt", [(True, 12, 300.0), ("yes", 12, 300.0), (False, 31, 17.0), (0, 31, 17.0)])
def test_point_settings_on_a_copy(coarse, nodes, dt):
    base = scripted_input(n_nodes=31, dt_max=17.0)
    before = copy.deepcopy(base.model_dump())
    assert q._evaluate_point(base, -20, "7.5", coarse) == ZERO
    assert base.model_dump() == before
    (run,) = RUNS
    assert (run.T, run.P, run.n_nodes, run.dt_max) == (-20.0, 7.5, nodes, dt)
    assert run.shelf == [(0.0, -20.0), (3000.0, -20.0), (3001.0, 20.0)] and type(run.dt_max) is float


@pytest.mark.parametrize(
    "summary, counts",
    [
        (None, ZERO),  # no summary: safe
        ({"meltback": 3, "unknown": 9}, {**ZERO, "meltback": 3}),
        ({"choked_flow": 2.9, "collapse": True}, {**ZERO, "choked_flow": 2, "collapse": 1}),
    ],
)
def test_counts_from_the_safety_summary(summary, counts):
    script = {"no_summary": True} if summary is None else {"counts": {cell(-20.0, 10.0): summary}}
    result = q._evaluate_point(scripted_input(script), -20.0, 10.0, True)
    assert result == counts and list(result) == list(NAMES)
    assert all(type(v) is int for v in result.values())


def test_a_summary_value_int_rejects_raises_its_error():
    with pytest.raises(TypeError):
        q._evaluate_point(scripted_input({"counts": {cell(-20.0, 10.0): {"collapse": None}}}), -20.0, 10.0, True)


@pytest.mark.parametrize("fails", [False, True])
def test_loggers_are_silenced_during_the_run_and_restored_after(monkeypatch, fails):
    first, second = (logging.getLogger(n) for n in q._SILENCED_LOGGERS)
    monkeypatch.setattr(first, "level", logging.WARNING)
    monkeypatch.setattr(second, "level", logging.NOTSET)
    built_with = []

    class Model(TableModel):
        def __init__(self, inputs):
            built_with.append((first.level, second.level))
            super().__init__(inputs)

    monkeypatch.setattr(q, "LyophilizationModel", Model)
    script = {"raise_at": [cell(-20.0, 10.0)]} if fails else {}
    if fails:
        with pytest.raises(ValueError, match="fake failure"):
            q._evaluate_point(scripted_input(script), -20.0, 10.0, True)
    else:
        q._evaluate_point(scripted_input(script), -20.0, 10.0, True)
    assert built_with == [(logging.WARNING, logging.NOTSET)]  # built before silencing
    assert RUNS[0].levels == (logging.CRITICAL, logging.CRITICAL)
    assert (first.level, second.level) == (logging.WARNING, logging.NOTSET)


def test_silence_logging_is_a_context_manager_that_suppresses_nothing():
    logger = logging.getLogger(q._SILENCED_LOGGERS[1])
    level = logger.level
    with pytest.raises(KeyError):
        with q._silence_logging() as value:
            assert value is None and logger.level == logging.CRITICAL
            raise KeyError("inside")
    assert logger.level == level


def test_a_replaced_silencer_is_entered_as_the_with_statement_does(monkeypatch):
    calls = []

    class Silencer:  # special methods bound as `with` binds them
        @staticmethod
        def __enter__():
            calls.append("enter")

        @classmethod
        def __exit__(cls, kind, exc, tb):
            calls.append((cls.__name__, kind))
            return kind is ValueError  # swallows the run's ValueError

    monkeypatch.setattr(q, "_silence_logging", Silencer)
    assert q._evaluate_point(scripted_input(), -20.0, 10.0, True) == ZERO
    with pytest.raises(UnboundLocalError):  # no result to read after a suppressed error
        q._evaluate_point(scripted_input({"raise_at": [cell(-20.0, 10.0)]}), -20.0, 10.0, True)
    assert calls == ["enter", ("Silencer", None), "enter", ("Silencer", ValueError)]
    monkeypatch.setattr(q, "_silence_logging", lambda: SimpleNamespace(__enter__=lambda: None))
    with pytest.raises(TypeError, match=r"^'types.SimpleNamespace' object does not support the context manager "
                                        r"protocol$"):
        q._evaluate_point(scripted_input(), -20.0, 10.0, True)


def test_a_logger_that_refuses_critical_leaves_none_raised(monkeypatch):
    class Logger:
        def __init__(self, name):
            self.name, self.level = name, logging.INFO

        def setLevel(self, level):
            if level == logging.CRITICAL and self.name == q._SILENCED_LOGGERS[1]:
                raise RuntimeError("refused")
            self.level = level

    loggers = {name: Logger(name) for name in q._SILENCED_LOGGERS}
    monkeypatch.setattr(q, "logging", SimpleNamespace(getLogger=loggers.__getitem__, CRITICAL=logging.CRITICAL))
    with pytest.raises(RuntimeError, match="refused"):
        with q._silence_logging():
            pass
    assert [logger.level for logger in loggers.values()] == [logging.INFO, logging.INFO]


def test_a_reused_silencer_restores_what_it_found_and_keeps_nothing(monkeypatch):
    logger = logging.getLogger(q._SILENCED_LOGGERS[0])
    monkeypatch.setattr(logger, "level", logging.NOTSET)
    silencer = q._silence_logging()
    references = sys.getrefcount(logger)
    for level in (logging.INFO, logging.ERROR, logging.DEBUG) * 50:
        logger.setLevel(level)
        with silencer:
            assert logger.level == logging.CRITICAL
        assert logger.level == level  # the level of this entry, not of the first
    assert sys.getrefcount(logger) == references


def test_the_worker_entry_point_rebuilds_the_input_from_its_dump():
    script = {"counts": {cell(-15.0, 12.5): {"collapse": 4}}}
    base = scripted_input(script, h_shelf=33.0)
    assert q._worker_ds_point(base.model_dump(mode="json"), -15.0, 12.5, False) == {**ZERO, "collapse": 4}
    assert q._worker_ds_point(base_dict=base.model_dump(mode="json"), t_shelf=-15.0, p_chamber=12.5,
                              coarse=True) == q._evaluate_point(base, -15.0, 12.5, True)
    with pytest.raises(TypeError, match="base_dict must be a dict"):
        q._worker_ds_point(base, -15.0, 12.5, True)
    with pytest.raises(TypeError, match="base_dict must be a dict"):
        q._worker_robust_point([("h_shelf", 1)], -15.0, 12.5, True, {})


def test_overrides_are_set_first_as_floats():
    base = scripted_input()
    q._evaluate_point_overrides(base, -20.0, 10.0, True, {"h_shelf": 25, "n_nodes": 50, "dt_max": 9.0})
    assert (RUNS[0].h_shelf, RUNS[0].n_nodes, RUNS[0].dt_max) == (25.0, 12, 300.0)
    assert base.h_shelf == 40.0
    with pytest.raises(ValueError, match=r"^Unknown robust parameter 'no_such_field'\.$"):
        q._evaluate_point_overrides(base, -20.0, 10.0, True, {"h_shelf": 20.0, "no_such_field": 1.0})
    assert len(RUNS) == 1


# ------------------------------------------------------- deterministic scan


def test_default_scan_axes_and_metadata():
    result = q.compute_quendal(scripted_input({"name": "sucrose"}))
    np.testing.assert_array_equal(result.T_grid, np.arange(-40.0, 0.0 + 0.5e-9, 0.5))
    np.testing.assert_array_equal(result.P_grid, np.arange(5.0, 30.0 + 0.5e-9, 0.5))
    assert result.feasible.shape == (81, 51) and result.feasible.dtype == bool and result.feasible.all()
    assert result.metadata == {"n_T": 81, "n_P": 51, "n_runs": 4131, "coarse": True, "constraints": list(NAMES),
                               "feasible_fraction": 1.0, "formulation": {"name": "sucrose"}, "parallel": 0}
    assert list(result.metadata) == ["n_T", "n_P", "n_runs", "coarse", "constraints", "feasible_fraction",
                                     "formulation", "parallel"]
    # Temperature outer, pressure inner.
    assert [(r.T, r.P) for r in RUNS[:2]] == [(-40.0, 5.0), (-40.0, 5.5)] and len(RUNS) == 4131


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"T_shelf_range": (-40.0, 0.0, 0)}, ValueError, r"^Scan steps must be > 0; got T step 0\.0, P step 0\.5\.$"),
        ({"T_shelf_range": (0.0, 0.0, 1.0)}, ValueError,
         r"^Scan ranges must satisfy hi > lo; got T \(0\.0,0\.0\), P \(5\.0,30\.0\)\.$"),
        ({"T_shelf_range": (0.0, -40.0, -1.0)}, ValueError, "^Scan steps must be > 0"),
        ({"P_range": (5.0, 30.0, -0.5), "parallel": -1}, ValueError, "^Scan steps must be > 0"),
        ({"parallel": -1}, ValueError, r"^parallel must be >= 0; got -1\.$"),
        ({"parallel": -1.5}, ValueError, r"^parallel must be >= 0; got -1\.$"),
        ({"T_shelf_range": (-40.0, 0.0)}, TypeError, "T_shelf_range must be a sequence of three numbers"),
        ({"P_range": (5.0, "30", 0.5)}, TypeError, "P_range must be a sequence of three numbers"),
        ({"P_range": 5.0}, TypeError, "P_range must be a sequence of three numbers"),
        ({"parallel": "2"}, TypeError, "parallel must be a number"),
    ],
)
def test_scan_argument_checks(kwargs, error, message):
    with pytest.raises(error, match=message):
        q.compute_quendal(scripted_input(), **kwargs)
    assert RUNS == []


def test_nan_in_a_range_is_not_a_silent_scan():
    with pytest.raises(ValueError, match="arange: cannot compute length"):
        q.compute_quendal(scripted_input(), T_shelf_range=(float("nan"), 0.0, 1.0))


def test_boundary_pressure_is_the_grid_value_at_round_half_even():
    # Pressures 5.0, 5.5, 6.0, 6.5; collapse from the k-th pressure on, per row.
    temps = {-40.0: 1, -39.0: 2, -38.0: 3, -37.0: 0, -36.0: None}
    counts = {}
    for t, k in temps.items():
        for j, p in enumerate((5.0, 5.5, 6.0, 6.5)):
            unsafe = (k is not None and j >= k) or (k == 0 and j == 0)
            counts[cell(t, p)] = {"collapse": int(unsafe)}
    result = q.compute_quendal(scripted_input({"counts": counts}), (-40.0, -36.0, 1.0), (5.0, 6.5, 0.5))
    # k = 1 -> round(0.5) = 0 -> 5.0; k = 2 -> round(1.5) = 2 -> 6.0; k = 3 -> round(2.5) = 2 -> 6.0;
    # a row unsafe at its lowest pressure (-37) and a safe row (-36) give no point.
    assert result.collapse_boundary == [(-40.0, 5.0), (-39.0, 6.0), (-38.0, 6.0)]
    assert result.meltback_boundary == result.choked_boundary == result.condenser_boundary == []


def test_boundary_points_read_the_temperature_before_the_pressure(monkeypatch):
    # (float(T_grid[i]), float(P_grid[k])): with both indices past their grids, the temperature's fails.
    monkeypatch.setattr(q, "boundary_from_mask", lambda mask, axis: [(50, 60.5)])
    with pytest.raises(IndexError, match="size 5$"):
        q.compute_quendal(scripted_input(), (-40.0, -36.0, 1.0), (5.0, 6.5, 0.5))


def test_one_violated_constraint_makes_the_point_infeasible_in_its_own_mask_only(monkeypatch):
    masks, original = [], q.boundary_from_mask
    spy = Spy(wraps=lambda mask, axis: (masks.append(mask.copy()), original(mask, axis))[1])
    monkeypatch.setattr(q, "boundary_from_mask", lambda mask, axis=1: spy(mask, axis))
    script = {"counts": {cell(-10.0, 7.5): {"condenser_overload": 2}}}
    result = q.compute_quendal(scripted_input(script), (-20.0, -10.0, 10.0), (5.0, 7.5, 2.5))
    np.testing.assert_array_equal(result.feasible, [[T, T], [T, F]])
    # Masks come in the boundary order: collapse, meltback, choked flow, condenser.
    assert [m.all() for m in masks] == [True, True, True, False]
    assert result.condenser_boundary == [(-10.0, 5.0)]  # k = 1: round(0.5) = 0
    assert result.metadata["feasible_fraction"] == 0.75 and result.to_dict()["feasible_fraction"] == 0.75


def test_replaced_constraint_names_with_a_repeat(monkeypatch):
    # A name listed twice gets one mask, the later one; the grid is large
    # enough (21 x 51 cells) that its arrays live outside NumPy's small cache,
    # so a write through a stale mask shows under the sanitizers.
    monkeypatch.setattr(q, "_CONSTRAINT_NAMES", ("meltback", "collapse", "meltback", "condenser_overload",
                                                 "choked_flow"))
    script = {"counts": {cell(-40.0, 30.0): {"meltback": 1}}}
    result = q.compute_quendal(scripted_input(script), (-40.0, -30.0, 0.5))
    assert result.feasible.sum() == result.feasible.size - 1 and not result.feasible[0, -1]
    assert result.meltback_boundary == [(-40.0, 30.0)] and result.collapse_boundary == []
    assert result.metadata["constraints"] == list(q._CONSTRAINT_NAMES)


def test_coarse_is_one_flag_for_the_whole_scan_and_a_boolean_in_metadata():
    result = q.compute_quendal(scripted_input(), (-10.0, -9.0, 2.0), (5.0, 6.0, 1.0), coarse="no", parallel=0.9)
    np.testing.assert_array_equal(result.T_grid, [-10.0])
    assert result.metadata["coarse"] is True and result.metadata["parallel"] == 0
    assert {r.n_nodes for r in RUNS} == {12}


def test_failures_abort_the_scan():
    script = {"raise_at": [cell(-40.0, 6.0)]}
    with pytest.raises(ValueError, match="fake failure"):
        q.compute_quendal(scripted_input(script), (-40.0, -38.0, 1.0), (5.0, 7.0, 1.0))
    assert [(r.T, r.P) for r in RUNS] == [(-40.0, 5.0), (-40.0, 6.0)]  # the points after it are not run

    class Bare:  # an input without formulation_name
        shelf_temperature_profile, chamber_pressure_profile = [(0.0, 0.0)], [(0.0, 5.0)]
        n_nodes, dt_max, h_shelf = 20, 60.0, 40.0

        def model_copy(self, deep):
            return copy.copy(self)

    RUNS.clear()
    with pytest.raises(AttributeError, match="formulation_name"):
        q.compute_quendal(Bare(), (-40.0, -38.0, 1.0), (5.0, 7.0, 1.0))
    assert len(RUNS) == 9  # after every point ran


# ------------------------------------------------------------ robust scan


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"n_mc": 0, "parameter_distributions": {}}, ValueError, r"^n_mc must be > 0; got 0\.$"),
        ({"n_mc": 10, "parameter_distributions": {}}, ValueError,
         r"^parameter_distributions must declare at least one field\.$"),
        ({"T_shelf_range": (0.0, -40.0, 2.0)}, ValueError, r"^Scan ranges must satisfy lo < hi with positive steps\.$"),
        ({"P_range": (5.0, 5.0, 1.0)}, ValueError, "^Scan ranges must satisfy lo < hi"),
        ({"P_range": (5.0, 30.0, 0.0), "parallel": -1}, ValueError, "^Scan ranges must satisfy lo < hi"),
        ({"parallel": -1}, ValueError, r"^parallel must be >= 0; got -1\.$"),
        ({"n_mc": 2.7, "parallel": -1}, ValueError, r"^parallel must be >= 0; got -1\.$"),
        ({"parameter_distributions": [("h_shelf", Uniform(30, 50))]}, TypeError, "parameter_distributions must be a dict"),
        ({"n_mc": "100"}, TypeError, "n_mc must be a number"),
        ({"seed": "7"}, TypeError, "seed must be a number"),
        ({"T_shelf_range": (-40.0, 0.0, 2.0, 1.0)}, TypeError, "T_shelf_range must be a sequence of three numbers"),
    ],
)
def test_robust_argument_checks(kwargs, error, message):
    args = {"parameter_distributions": {"h_shelf": Uniform(30.0, 50.0)}, **kwargs}
    with pytest.raises(error, match=message):
        q.robust_quendal(scripted_input(), **args)
    assert RUNS == []


def test_robust_distribution_without_ppf():
    earlier = Uniform(30.0, 50.0)
    earlier.ppf = Spy(wraps=earlier.ppf)
    with pytest.raises(ValueError, match=r"^Distribution for 'h_top' must expose ppf \(use "
                                         r"pelorand\.analysis\.uncertainty\.Distribution\)\.$"):
        q.robust_quendal(scripted_input(), {"h_shelf": earlier, "h_top": object()}, n_mc=2)
    assert earlier.ppf.call_count == 1 and RUNS == []


def test_robust_ppf_must_give_one_value_per_sample():
    with pytest.raises(ValueError, match=r"Distribution for 'h_shelf' returned values of shape \(\) from ppf"):
        q.robust_quendal(scripted_input(), {"h_shelf": SimpleNamespace(ppf=lambda u: 40.0)}, n_mc=2)


def test_robust_samples_are_numpys_seeded_stream():
    dists = {"h_shelf": Uniform(30.0, 50.0), "h_top": Normal(3.0, 0.5)}
    result = q.robust_quendal(scripted_input(), dists, n_mc=3, T_shelf_range=(-30.0, -28.0, 2.0),
                              P_range=(5.0, 10.0, 5.0), seed=11)
    u = np.random.default_rng(11).random((2, 2, 3, 2))
    np.testing.assert_array_equal([r.h_shelf for r in RUNS], dists["h_shelf"].ppf(u[..., 0]).ravel())
    np.testing.assert_array_equal([r.h_top for r in RUNS], dists["h_top"].ppf(u[..., 1]).ravel())
    assert [(r.T, r.P) for r in RUNS[::3]] == [(-30.0, 5.0), (-30.0, 10.0), (-28.0, 5.0), (-28.0, 10.0)]
    assert result.metadata["parameter_fields"] == ["h_shelf", "h_top"] and result.metadata["seed"] == 11
    again = q.robust_quendal(scripted_input(), dists, n_mc=3, T_shelf_range=(-30.0, -28.0, 2.0),
                             P_range=(5.0, 10.0, 5.0), seed=11.9)
    assert [r.h_shelf for r in RUNS[12:]] == [r.h_shelf for r in RUNS[:12]] and again.metadata["seed"] == 11


def test_robust_threshold_and_metadata():
    # 100 samples with h_shelf = 1 ... 100: a collapse above the cell's limit.
    safe = {cell(-30.0, 5.0): 100, cell(-30.0, 10.0): 95, cell(-30.0, 15.0): 94}
    script = {"safe_samples": safe}
    result = q.robust_quendal(scripted_input(script), {"h_shelf": IndexDistribution()}, n_mc=100,
                              T_shelf_range=(-30.0, -29.0, 2.0), P_range=(5.0, 15.0, 5.0), seed=3)
    np.testing.assert_array_equal(result.feasible_probability, [[1.0, 0.95, 0.94]])
    assert result.robust_boundary == [(-30.0, 10.0)]  # 0.95 is robust, 0.94 is not
    assert result.metadata == {"n_runs": 300, "n_mc": 100, "seed": 3, "coarse": True, "robust_threshold": 0.95,
                               "parameter_fields": ["h_shelf"], "formulation": script, "parallel": 0}
    assert list(result.metadata)[:2] == ["n_runs", "n_mc"] and "feasible_fraction" not in result.metadata


def test_robust_boundary_rows():
    limits = {-30.0: (10, 10, 9, 10), -28.0: (10, 10, 10, 10), -26.0: (5, 10, 10, 10)}
    safe = {cell(t, p): n for t, row in limits.items() for p, n in zip((5.0, 10.0, 15.0, 20.0), row)}
    result = q.robust_quendal(scripted_input({"safe_samples": safe}), {"h_shelf": IndexDistribution()}, n_mc=10,
                              T_shelf_range=(-30.0, -26.0, 2.0), P_range=(5.0, 20.0, 5.0))
    np.testing.assert_array_equal(result.feasible_probability[0], [1.0, 1.0, 0.9, 1.0])
    # A row below the threshold from its lowest pressure still reports that pressure.
    assert result.robust_boundary == [(-30.0, 10.0), (-26.0, 5.0)]


def test_robust_single_sample_gives_zero_or_one():
    script = {"counts": {cell(-30.0, 10.0): {"choked_flow": 1}}}
    result = q.robust_quendal(scripted_input(script), {"h_shelf": Uniform(30.0, 50.0)}, n_mc=1,
                              T_shelf_range=(-30.0, -29.0, 2.0), P_range=(5.0, 10.0, 5.0))
    np.testing.assert_array_equal(result.feasible_probability, [[1.0, 0.0]])


def test_robust_samples_are_copied_from_the_arrays_ppf_returns(monkeypatch):
    # The distribution returns (and keeps) an array of its own; the first
    # evaluation frees it, and the memory is handed out again.
    class OwnArray:
        def ppf(self, u):
            self.out = np.arange(1.0, u.size + 1.0).reshape(u.shape).copy()
            return self.out

    dist, seen, taken = OwnArray(), [], []

    def evaluate(base, t, p, coarse, overrides):
        if not seen:
            dist.out.resize(0, refcheck=False)
            taken.append(np.full(8, -1.0))
        seen.append(overrides["h_shelf"])
        return ZERO

    monkeypatch.setattr(q, "_evaluate_point_overrides", evaluate)
    q.robust_quendal(scripted_input(), {"h_shelf": dist}, n_mc=2, T_shelf_range=(-30.0, -28.0, 2.0),
                     P_range=(5.0, 10.0, 5.0))
    assert seen == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]


def test_robust_samples_are_checked_in_the_array_they_are_copied_from():
    # Showing the field's name runs Python code after the samples' shape was
    # checked: here code that shrinks the array the distribution returned.
    class OwnArray:
        def ppf(self, u):
            self.out = np.arange(1.0, u.size + 1.0).reshape(u.shape).copy()
            return self.out

    dist = OwnArray()

    class Shrinking(str):
        def __str__(self):
            dist.out.resize(1, refcheck=False)
            return str.__str__(self)

    with pytest.raises(ValueError, match=r"^Distribution for 'h_shelf' returned values of shape \(1,\) from ppf; "
                                         r"expected one per sample, \(2, 2, 2\)\.$"):
        q.robust_quendal(scripted_input(), {Shrinking("h_shelf"): dist}, n_mc=2, T_shelf_range=(-30.0, -28.0, 2.0),
                         P_range=(5.0, 10.0, 5.0))
    assert RUNS == []


def test_a_scan_axis_too_large_for_memory_is_a_sized_memory_error():
    out = run_with_failing_allocations(
        "from pelorand.suites.pharma.lyophilization import quendal\n"
        "try:\n"
        "    quendal._grid_values(-40.0, 0.0, 1e-9)\n"
        "except MemoryError as e:\n"
        "    print(e)\n")
    assert out == "Not enough memory for a scan axis from -40.0 to 0.0 by 1e-09: 40000000000 values (320.0 GB)."


def test_robust_unknown_field_fails_before_any_run():
    with pytest.raises(ValueError, match="Unknown robust parameter 'shelf_heat'"):
        q.robust_quendal(scripted_input(), {"shelf_heat": Uniform(1.0, 2.0)}, n_mc=2)
    assert RUNS == []

