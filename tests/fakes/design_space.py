"""Fakes for the design-space scans (``quendal``).

Import as ``from fakes.design_space import ...``. Pooled scans run their points
in fresh worker processes, which see no monkeypatch of the test process, so
everything a worker needs lives here, importable by module and name, and the
behaviour of a fake run travels inside the input itself: the input's
``formulation_name`` is a plain dict (``script``) that the JSON dump carries to
every worker.

* :class:`TableModel` - a stand-in for ``LyophilizationModel`` whose safety
  summary comes from ``script["counts"]``, a table over (shelf temperature,
  chamber pressure) keyed by :func:`cell`; other keys of ``script``:
  ``"safe_samples"`` ({cell: n}: a run is a collapse when its ``h_shelf`` is
  above n, for Monte-Carlo tests whose samples are 1, 2, ... n_mc),
  ``"no_summary"`` (metadata without a summary), ``"raise_at"`` (cells whose
  run raises ``ValueError``), ``"log"`` (a file that gets one line per run),
  ``"sleep"`` (seconds per run). In the test process every run is also
  appended to :data:`RUNS` with the logger levels seen during ``run()``.
* :func:`table_worker_ds_point`, :func:`table_worker_robust_point` - worker
  entry points that make the worker's scan module use :class:`TableModel`,
  then call the module's own entry point; patch them over
  ``quendal._worker_ds_point`` / ``_worker_robust_point``.
* :func:`interrupting_worker_ds_point` - raises ``KeyboardInterrupt`` at the
  cells of ``script["interrupt_at"]``, as a Ctrl-C during a scan would.
* :func:`scripted_input` - a ``LyophilizationInput`` carrying a script.
* :class:`IndexDistribution` - a distribution whose ``ppf`` gives sample m the
  value m + 1 whatever the probability.
"""

from __future__ import annotations

import logging
import time
from types import SimpleNamespace

import numpy as np

from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.suites.pharma.lyophilization import quendal

# The module's own entry points, kept before any test replaces them.
_REAL_DS_POINT = quendal._worker_ds_point
_REAL_ROBUST_POINT = quendal._worker_robust_point

RUNS: list[SimpleNamespace] = []


def cell(t_shelf: float, p_chamber: float) -> str:
    """Key of one operating point in a script table."""
    return f"{float(t_shelf)!r}|{float(p_chamber)!r}"


def scripted_input(script: dict | None = None, **fields) -> LyophilizationInput:
    return LyophilizationInput(formulation_name=dict(script or {}), **fields)


class TableModel:
    """``LyophilizationModel`` stand-in driven by the input's script (see the module docstring)."""

    def __init__(self, inputs):
        self.inputs = inputs

    def run(self):
        x = self.inputs
        script = getattr(x, "formulation_name", None)
        script = script if isinstance(script, dict) else {}
        t_shelf = float(x.shelf_temperature_profile[0][1])
        p_chamber = float(x.chamber_pressure_profile[0][1])
        key = cell(t_shelf, p_chamber)
        levels = tuple(logging.getLogger(name).level for name in quendal._SILENCED_LOGGERS)
        RUNS.append(SimpleNamespace(T=t_shelf, P=p_chamber, n_nodes=x.n_nodes, dt_max=x.dt_max, h_shelf=x.h_shelf,
                                    h_top=getattr(x, "h_top", None), shelf=list(x.shelf_temperature_profile), levels=levels))
        if "log" in script:
            with open(script["log"], "a", encoding="utf-8") as log:
                log.write(key + "\n")
        if script.get("sleep"):
            time.sleep(script["sleep"])
        if key in script.get("raise_at", ()):
            raise ValueError(f"fake failure at {key}")
        for name in quendal._SILENCED_LOGGERS:
            logging.getLogger(name).warning("fake primary-drying run at %s", key)
        if script.get("no_summary"):
            return SimpleNamespace(metadata={})
        counts = dict(script.get("counts", {}).get(key, {}))
        limit = script.get("safe_samples", {}).get(key)
        if limit is not None and x.h_shelf > limit:
            counts["collapse"] = 1
        return SimpleNamespace(metadata={"primary_safety_summary": counts})


def table_worker_ds_point(base_dict, t_shelf, p_chamber, coarse):
    quendal.LyophilizationModel = TableModel  # this worker process's scan module
    return _REAL_DS_POINT(base_dict, t_shelf, p_chamber, coarse)


def table_worker_robust_point(base_dict, t_shelf, p_chamber, coarse, overrides):
    quendal.LyophilizationModel = TableModel
    return _REAL_ROBUST_POINT(base_dict, t_shelf, p_chamber, coarse, overrides)


def interrupting_worker_ds_point(base_dict, t_shelf, p_chamber, coarse):
    if cell(t_shelf, p_chamber) in base_dict["formulation_name"].get("interrupt_at", ()):
        raise KeyboardInterrupt
    return table_worker_ds_point(base_dict, t_shelf, p_chamber, coarse)


class IndexDistribution:
    """ppf gives sample m (axis 2 of the probabilities) the value m + 1."""

    def ppf(self, u):
        u = np.asarray(u, dtype=float)
        return np.broadcast_to(np.arange(1.0, u.shape[2] + 1.0)[None, None, :], u.shape).copy()
