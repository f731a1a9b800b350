"""Shared fakes for the freeze-drying tests.

Import as ``from fakes.lyophilization import ...``.

* :func:`recipe` - a plain object with every freezing-recipe field (defaults of
  a recipe that cools at 1 °C/min, nucleates at -10 °C, no anneal, holds
  60 min), for inputs the validated ``FreezeRecipe`` would refuse;
* :func:`layout` - a batch layout whose ``zones`` have the given names;
* :func:`make_result` - a ``LyophilizationResult`` from series given as
  lists (or arrays), with a small default primary-drying history;
* :func:`primary_drying_result` - a hand-built ``LyophilizationResult`` of a
  typical run: front receding over 10 h at -30 °C front temperature, 10 Pa,
  sublimation rate falling as the dried layer grows, with the metadata keys
  the pressure-rise test reads;
* :func:`result_object` - the same as a plain object (any series lengths,
  empty series allowed), for inputs the validated model would refuse.
"""

from __future__ import annotations

from types import SimpleNamespace

import numpy as np

from pelorand.config.pharma_schemas import LyophilizationResult

_RECIPE_DEFAULTS = dict(
    cool_rate_C_per_min=1.0,
    anneal_rate_C_per_min=1.0,
    anneal_temperature_C=None,
    anneal_hold_min=None,
    nucleation_temperature_C=-10.0,
    supercooling_delta_C=None,
    freeze_point_C=None,
    final_temperature_C=None,
    hold_min=60.0,
    nucleation_method="spontaneous",
)


def recipe(**fields) -> SimpleNamespace:
    """A recipe-like object: every field of ``FreezeRecipe``, unvalidated, overridable."""
    unknown = set(fields) - set(_RECIPE_DEFAULTS)
    if unknown:
        raise TypeError(f"not recipe fields: {sorted(unknown)}")
    return SimpleNamespace(**{**_RECIPE_DEFAULTS, **fields})


def layout(*names) -> SimpleNamespace:
    """A batch layout whose zones carry the given names, in order."""
    return SimpleNamespace(zones=[SimpleNamespace(name=n) for n in names])


def _history(n: int = 11, hours: float = 10.0, fill_height: float = 0.0079):
    time = np.linspace(0.0, hours * 3600.0, n)
    x_front = fill_height * np.sqrt(time / time[-1])  # dried thickness grows as sqrt(t) at a constant driving force
    rate = np.empty(n)
    rate[0] = 1.2e-4
    rate[1:] = 1.2e-4 * np.sqrt(time[1] / time[1:]) * 0.5
    return dict(
        time=time,
        X_front=x_front,
        chamber_pressure_actual=np.full(n, 10.0),
        T_front=np.full(n, -30.0),
        T_bottom=np.full(n, -28.5),
        sublimation_rate=rate,
    )


_METADATA = {
    "vial_cross_section_m2": 3.8013271108436493e-4,
    "dried_layer_pore_radius_m": 2.0e-5,
    "dried_layer_porosity": 0.968,
    "dried_layer_tortuosity": 2.0,
}


def make_result(end_time: float | None = None, metadata: dict | None = None, **series) -> LyophilizationResult:
    """A validated result; series not given come from the default 11-point, 10 h history."""
    data = {**_history(), **series}
    return LyophilizationResult(
        **data,
        primary_drying_end_time=(float(data["time"][-1]) if len(data["time"]) else 0.0) if end_time is None else end_time,
        metadata=dict(_METADATA) if metadata is None else metadata,
    )


def primary_drying_result() -> LyophilizationResult:
    """The default hand-built primary-drying result (11 points over 10 h)."""
    return make_result()


def result_object(end_time: float = 36000.0, metadata: dict | None = None, **series) -> SimpleNamespace:
    """A result-like plain object: the default history with any series replaced (lengths unchecked)."""
    data = {k: np.asarray(v, dtype=float) for k, v in {**_history(), **series}.items()}
    return SimpleNamespace(
        **data, primary_drying_end_time=end_time, metadata=dict(_METADATA) if metadata is None else metadata
    )
