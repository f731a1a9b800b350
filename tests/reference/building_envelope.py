# The plain-Python building_envelope service as it ran before its numerical body was
# compiled: the oracle the compiled service is tested against. Keep as is.
"""Multilayer envelope constructions, their transient conduction and usage schedules.

Layers are listed from the outside to the inside.  Each layer is split into
equal finite volumes; surface films use the standard ISO 6946 resistances
(``R_SI`` inside, ``R_SE`` outside), the same ones that ``u_value()`` uses,
so the steady flux of the transient model equals U * (t_int - t_ext).
"""

from __future__ import annotations

import math
import operator
from dataclasses import dataclass, field
from functools import lru_cache

import numpy as np

__all__ = [
    "R_SI",
    "R_SE",
    "Layer",
    "Construction",
    "EnvelopeModel",
    "SCHEDULE_TEMPLATES",
    "u_value_of_layers",
]

R_SI = 0.13  # m2K/W, inside surface, horizontal heat flow
R_SE = 0.04  # m2K/W, outside surface

_MAX_CELL_M = 0.02  # finite-volume size limit
_MIN_CELLS = 2


def u_value_of_layers(layers) -> float:
    """Steady U-value (W/m2K) of layers with ``thickness_m`` and ``k_w_mk``, surface films included."""
    return 1.0 / (R_SI + sum(layer.thickness_m / layer.k_w_mk for layer in layers) + R_SE)


@dataclass(frozen=True)
class Layer:
    thickness_m: float
    k_w_mk: float
    rho_kg_m3: float
    cp_j_kgk: float

    def __post_init__(self) -> None:
        for name in ("thickness_m", "k_w_mk", "rho_kg_m3", "cp_j_kgk"):
            value = float(getattr(self, name))
            if not math.isfinite(value) or value <= 0.0:
                raise ValueError(f"layer {name} must be a finite value > 0, got {value!r}")
            object.__setattr__(self, name, value)


@dataclass(frozen=True)
class Construction:
    name: str
    layers: tuple[Layer, ...] = field(default_factory=tuple)

    def __post_init__(self) -> None:
        layers = tuple(self.layers)
        if not layers:
            raise ValueError(f"construction {self.name!r} needs at least one layer")
        if not all(isinstance(layer, Layer) for layer in layers):
            raise TypeError(f"construction {self.name!r}: layers must be Layer objects")
        object.__setattr__(self, "layers", layers)

    def u_value(self) -> float:
        return u_value_of_layers(self.layers)


@lru_cache(maxsize=512)
def _cn_operators(layers: tuple[Layer, ...], nodes_per_layer: tuple[int, ...], dt: float):
    """Affine Crank-Nicolson map t_new = M t + v_ext t_ext + v_int t_int, and the inside film conductance."""
    dx = np.concatenate([np.full(n, layer.thickness_m / n) for layer, n in zip(layers, nodes_per_layer)])
    k = np.concatenate([np.full(n, layer.k_w_mk) for layer, n in zip(layers, nodes_per_layer)])
    cap = np.concatenate([np.full(n, layer.rho_kg_m3 * layer.cp_j_kgk * layer.thickness_m / n) for layer, n in zip(layers, nodes_per_layer)])
    half_r = dx / (2.0 * k)
    g_between = 1.0 / (half_r[:-1] + half_r[1:])
    g_ext = 1.0 / (R_SE + half_r[0])
    g_int = 1.0 / (R_SI + half_r[-1])

    n = dx.size
    stiffness = np.zeros((n, n))
    idx = np.arange(n - 1)
    stiffness[idx, idx] -= g_between
    stiffness[idx + 1, idx + 1] -= g_between
    stiffness[idx, idx + 1] += g_between
    stiffness[idx + 1, idx] += g_between
    stiffness[0, 0] -= g_ext
    stiffness[-1, -1] -= g_int
    forcing_ext = np.zeros(n)
    forcing_ext[0] = g_ext
    forcing_int = np.zeros(n)
    forcing_int[-1] = g_int

    lhs = np.diag(cap / dt) - 0.5 * stiffness
    rhs = np.diag(cap / dt) + 0.5 * stiffness
    step = np.linalg.solve(lhs, np.column_stack([rhs, forcing_ext, forcing_int]))
    return step[:, :n], step[:, n].copy(), step[:, n + 1].copy(), g_int


# Hourly fractions (hour 0 = 00:00-01:00) of lighting and equipment use and of
# occupancy: (weekday, weekend).  Day 0 of the year is a Monday.
_OFFICE_WD = (0, 0, 0, 0, 0, 0, 0.05, 0.3, 0.9, 1, 1, 1, 0.6, 1, 1, 1, 1, 0.9, 0.5, 0.3, 0.2, 0.1, 0.05, 0)
_OFFICE_WE = (0, 0, 0, 0, 0, 0, 0, 0, 0.1, 0.15, 0.15, 0.15, 0.1, 0.15, 0.15, 0.15, 0.1, 0.05, 0, 0, 0, 0, 0, 0)
_RES_WD = (0.05, 0.05, 0.05, 0.05, 0.05, 0.1, 0.5, 0.7, 0.3, 0.1, 0.1, 0.1, 0.2, 0.1, 0.1, 0.1, 0.2, 0.5, 0.8, 1, 1, 0.8, 0.4, 0.1)
_RES_WE = (0.05, 0.05, 0.05, 0.05, 0.05, 0.05, 0.2, 0.5, 0.7, 0.6, 0.5, 0.5, 0.6, 0.5, 0.5, 0.5, 0.5, 0.6, 0.8, 1, 1, 0.8, 0.5, 0.1)
_RETAIL_WD = (0, 0, 0, 0, 0, 0, 0, 0.1, 0.3, 0.8, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.9, 0.6, 0.1, 0)
_RETAIL_WE = (0, 0, 0, 0, 0, 0, 0, 0.1, 0.3, 0.9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.7, 0.1, 0)
_SCHOOL_WD = (0, 0, 0, 0, 0, 0, 0, 0.2, 0.9, 1, 1, 1, 0.5, 0.9, 1, 1, 0.8, 0.3, 0.1, 0, 0, 0, 0, 0)
_SCHOOL_WE = (0.0,) * 24
_HOTEL_WD = (0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.5, 0.7, 0.5, 0.3, 0.3, 0.3, 0.4, 0.3, 0.3, 0.3, 0.4, 0.6, 0.8, 1, 1, 0.9, 0.6, 0.4)

# template -> (weekday fractions, weekend fractions, equipment W/m2 at full use)
SCHEDULE_TEMPLATES: dict[str, tuple[tuple[float, ...], tuple[float, ...], float]] = {
    "office": (_OFFICE_WD, _OFFICE_WE, 15.0),
    "residential": (_RES_WD, _RES_WE, 4.0),
    "retail": (_RETAIL_WD, _RETAIL_WE, 13.0),
    "school": (_SCHOOL_WD, _SCHOOL_WE, 5.0),
    "hotel": (_HOTEL_WD, _HOTEL_WD, 8.0),
}
_LIGHTING_PEAK_W_M2 = 10.0
# school holidays: Spring-Festival break and summer vacation (0-based days of the year)
_SCHOOL_BREAKS = ((20, 48), (181, 243))


class EnvelopeModel:
    """Transient conduction through constructions and internal-load schedules of a building."""

    def __init__(self, weather) -> None:
        self.weather = weather

    def _discretize(self, construction: Construction) -> tuple[tuple[int, ...], int]:
        """Cells per layer (at most ``_MAX_CELL_M`` thick, at least two) and the total node count."""
        nodes_per_layer = tuple(max(_MIN_CELLS, math.ceil(layer.thickness_m / _MAX_CELL_M - 1e-9)) for layer in construction.layers)
        return nodes_per_layer, sum(nodes_per_layer)

    def _advance_cn(self, construction, nodes_per_layer, nodes, t, t_int, t_ext, dt) -> float:
        """Advance node temperatures ``t`` (degC, outside first) in place by one Crank-Nicolson step.

        The air temperatures are held for the step of ``dt`` seconds.  Returns
        the inside-surface heat flux after the step, W/m2, positive from the
        room into the wall.
        """
        dt = float(dt)
        if not math.isfinite(dt) or dt <= 0.0:
            raise ValueError(f"time step must be a finite value > 0 s, got {dt!r}")
        if not isinstance(t, np.ndarray) or t.dtype != np.float64 or t.shape != (nodes,):
            raise ValueError(f"node temperatures must be a float64 array of {nodes} values")
        step, v_ext, v_int, g_int = _cn_operators(tuple(construction.layers), tuple(nodes_per_layer), dt)
        t_int = float(t_int)
        t[:] = step @ t + v_ext * float(t_ext) + v_int * t_int
        return float(g_int * (t_int - t[-1]))

    def internal_loads(self, schedule_template: str, hour: int) -> dict[str, float]:
        """Internal loads of running hour ``hour`` (0 = first hour of the year, day 0 a Monday).

        Returns a new dict: "lighting" and "equipment" in W/m2 (lighting peaks
        at 10 W/m2) and "occupancy" as a 0-1 fraction of the design occupancy.
        """
        try:
            weekday, weekend, equipment = SCHEDULE_TEMPLATES[schedule_template]
        except (KeyError, TypeError):
            raise ValueError(
                f"unknown schedule template {schedule_template!r}; known: {', '.join(SCHEDULE_TEMPLATES)}"
            ) from None
        hour = operator.index(hour)
        if hour < 0:
            raise ValueError(f"hour must be >= 0, got {hour}")
        day, hour_of_day = divmod(hour, 24)
        day_of_year = day % 365
        fraction = (weekend if day % 7 >= 5 else weekday)[hour_of_day]
        if schedule_template == "school" and any(a <= day_of_year < b for a, b in _SCHOOL_BREAKS):
            fraction = 0.0
        return {
            "lighting": _LIGHTING_PEAK_W_M2 * fraction,
            "equipment": equipment * fraction,
            "occupancy": float(fraction),
        }
