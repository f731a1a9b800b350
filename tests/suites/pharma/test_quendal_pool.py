"""Design-space scans in worker processes: pickling by reference, serial = pooled, errors, Ctrl-C, clean-up."""
import multiprocessing
import pickle

import numpy as np
import pytest

from fakes.design_space import (
    IndexDistribution,
    TableModel,
    cell,
    interrupting_worker_ds_point,
    scripted_input,
    table_worker_ds_point,
    table_worker_robust_point,
)
from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization import quendal as q

T_RANGE, P_RANGE = (-40.0, -36.0, 2.0), (5.0, 15.0, 5.0)
# A small plane with every kind of boundary: collapse above -38 °C from 10 Pa,
# meltback at 15 Pa only, choked flow at 5 Pa only.
COUNTS = {
    cell(-38.0, 10.0): {"collapse": 2},
    cell(-38.0, 15.0): {"collapse": 1, "meltback": 1},
    cell(-36.0, 10.0): {"collapse": 5},
    cell(-36.0, 15.0): {"collapse": 9},
    cell(-40.0, 5.0): {"choked_flow": 1},
    cell(-40.0, 15.0): {"meltback": 3},
}


@pytest.fixture
def table(monkeypatch):
    """The table model in this process, and in every worker through the patched entry points."""
    monkeypatch.setattr(q, "LyophilizationModel", TableModel)
    monkeypatch.setattr(q, "_worker_ds_point", table_worker_ds_point)
    monkeypatch.setattr(q, "_worker_robust_point", table_worker_robust_point)


def no_children_left():
    return multiprocessing.active_children() == []


def test_worker_entry_points_pickle_by_reference():
    for fn in (q._worker_ds_point, q._worker_robust_point):
        data = pickle.dumps(fn)
        assert b"pelorand.suites.pharma.lyophilization.quendal" in data and len(data) < 200
        assert pickle.loads(data) is fn


def same_scan(serial, pooled, fields):
    for name in fields:
        np.testing.assert_array_equal(getattr(serial, name), getattr(pooled, name))
    assert {k: v for k, v in serial.metadata.items() if k != "parallel"} == {
        k: v for k, v in pooled.metadata.items() if k != "parallel"}
    assert (serial.metadata["parallel"], pooled.metadata["parallel"]) == (0, 2)


class RecordingExecutor:
    """In-process executor that records the pool's life: created, tasks, waits, shutdown."""

    log: list = []

    def __init__(self, max_workers, mp_context=None):
        self.log.append(("pool", max_workers, mp_context.get_start_method()))

    def submit(self, fn, *args):
        self.log.append(("submit", args[1:3]))
        log = self.log

        class Future:
            def result(self):
                log.append(("result", args[1:3]))
                return fn(*args)

        return Future()

    def shutdown(self, wait=True, cancel_futures=False):
        self.log.append(("shutdown", wait, cancel_futures))


@pytest.mark.parametrize("robust", [False, True])
def test_one_pool_per_call_tasks_in_order_and_closed_after_an_error(table, monkeypatch, robust):
    monkeypatch.setattr(q, "ProcessPoolExecutor", RecordingExecutor)
    RecordingExecutor.log = log = []
    points = [(t, p) for t in (-40.0, -38.0) for p in (5.0, 10.0)]
    base = scripted_input({"raise_at": [cell(-38.0, 5.0)]})
    with pytest.raises(ValueError, match=r"fake failure at -38\.0\|5\.0"):
        if robust:
            q.robust_quendal(base, {"h_shelf": IndexDistribution()}, 1, (-40.0, -38.0, 2.0), (5.0, 10.0, 5.0),
                             parallel=3.9)
        else:
            q.compute_quendal(base, (-40.0, -38.0, 2.0), (5.0, 10.0, 5.0), parallel=3.9)
    # One pool of int(parallel) spawned workers; every task queued, then the
    # results awaited in submission order until the failing one; the pool
    # then waits for what was submitted.
    assert log == ([("pool", 3, "spawn")] + [("submit", p) for p in points] + [("result", p) for p in points[:3]]
                   + [("shutdown", True, False)])


def test_serial_and_pooled_deterministic_scans_agree(table):
    base = scripted_input({"counts": COUNTS})
    serial = q.compute_quendal(base, T_RANGE, P_RANGE)
    pooled = q.compute_quendal(base, T_RANGE, P_RANGE, parallel=2.5)
    same_scan(serial, pooled, ("T_grid", "P_grid", "feasible", "collapse_boundary", "meltback_boundary",
                               "choked_boundary", "condenser_boundary"))
    assert serial.collapse_boundary == [(-38.0, 5.0), (-36.0, 5.0)]  # k = 1: the last safe pressure
    assert serial.meltback_boundary == [(-40.0, 15.0), (-38.0, 15.0)]  # k = 2: the first unsafe one
    assert serial.choked_boundary == []
    assert no_children_left()


def test_serial_and_pooled_robust_scans_agree(table):
    safe = {cell(-40.0, 10.0): 3, cell(-38.0, 5.0): 1}
    base = scripted_input({"safe_samples": safe, "counts": COUNTS})
    dists = {"h_shelf": IndexDistribution()}
    serial = q.robust_quendal(base, dists, 4, T_RANGE, P_RANGE, True, 5, 0)
    pooled = q.robust_quendal(base, dists, 4, T_RANGE, P_RANGE, True, 5, 2)
    same_scan(serial, pooled, ("T_grid", "P_grid", "feasible_probability", "robust_boundary"))
    assert serial.metadata["n_runs"] == pooled.metadata["n_runs"] == 3 * 3 * 4
    np.testing.assert_array_equal(serial.feasible_probability[:, 0], [0.0, 0.25, 1.0])


def test_real_model_serial_and_pooled_agree():
    base = LyophilizationInput()
    assert q.LyophilizationModel.__module__ == "pelorand.suites.pharma.lyophilization.models"
    serial = q.compute_quendal(base, (-30.0, -15.0, 5.0), (5.0, 25.0, 10.0))
    pooled = q.compute_quendal(base, (-30.0, -15.0, 5.0), (5.0, 25.0, 10.0), parallel=2)
    same_scan(serial, pooled, ("T_grid", "P_grid", "feasible", "collapse_boundary", "meltback_boundary",
                               "choked_boundary", "condenser_boundary"))
    assert not serial.feasible.all() and serial.feasible.any()


def test_a_worker_error_reaches_the_caller_after_the_submitted_tasks(table, tmp_path):
    log = tmp_path / "runs.log"
    script = {"raise_at": [cell(-40.0, 10.0), cell(-36.0, 5.0)], "log": str(log)}
    with pytest.raises(ValueError, match=r"fake failure at -40\.0\|10\.0"):  # the earliest failing task
        q.compute_quendal(scripted_input(script), T_RANGE, P_RANGE, parallel=2)
    assert len(log.read_text().splitlines()) == 9  # every submitted task ran before the error left
    assert no_children_left()


def test_an_unknown_robust_field_fails_in_the_worker(table):
    with pytest.raises(ValueError, match="Unknown robust parameter 'shelf_heat'"):
        q.robust_quendal(scripted_input(), {"shelf_heat": IndexDistribution()}, 2, T_RANGE, P_RANGE, parallel=2)
    assert no_children_left()


def test_ctrl_c_cancels_the_waiting_tasks_and_closes_the_pool(table, monkeypatch, tmp_path):
    monkeypatch.setattr(q, "_worker_ds_point", interrupting_worker_ds_point)
    log = tmp_path / "runs.log"
    script = {"interrupt_at": [cell(-40.0, 5.0)], "log": str(log), "sleep": 0.05}
    with pytest.raises(KeyboardInterrupt):
        q.compute_quendal(scripted_input(script), (-40.0, 0.0, 1.0), (5.0, 15.0, 5.0), parallel=2)
    assert no_children_left()
    assert len(log.read_text().splitlines()) < 20  # of 123 tasks
