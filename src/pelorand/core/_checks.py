"""Input checks shared by the plain-Python service modules."""

from __future__ import annotations

import math


def finite_float(name: str, value) -> float:
    """``float(value)``, rejecting NaN and infinities with a message naming the quantity."""
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite, got {value!r}")
    return value
