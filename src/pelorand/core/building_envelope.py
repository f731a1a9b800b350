"""Multilayer envelope constructions, their transient conduction and usage schedules.

Layers are listed from the outside to the inside.  Each layer is split into
equal finite volumes (at most 0.02 m, at least two per layer); surface films
use the standard ISO 6946 resistances (``R_SI`` inside, ``R_SE`` outside), the
same ones that ``u_value()`` uses, so the steady flux of the transient model
equals U * (t_int - t_ext).  ``EnvelopeModel`` steps a construction by
Crank-Nicolson and gives the internal-load schedules (day 0 of the year a
Monday; the school template is empty in the Spring-Festival break, days
20-47, and the summer vacation, days 181-242).
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field

# The envelope model and the surface resistances (m2K/W, inside for horizontal
# heat flow, outside) are compiled; the schedules (template -> (weekday
# fractions, weekend fractions, equipment W/m2 at full use)) are the dict the
# compiled model reads at each call, open to templates of the user's own.
from pelorand.core._envelope import R_SE, R_SI, SCHEDULE_TEMPLATES, EnvelopeModel

__all__ = [
    "R_SI",
    "R_SE",
    "Layer",
    "Construction",
    "EnvelopeModel",
    "SCHEDULE_TEMPLATES",
    "u_value_of_layers",
]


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
