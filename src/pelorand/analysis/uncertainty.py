"""Probability distributions of uncertain inputs, for Monte-Carlo scans.

Each distribution offers its inverse cumulative distribution function ``ppf``,
vectorised over an array of probabilities of any shape (a number gives a float),
so a caller can draw uniform probabilities once and map them through each
field's distribution (inverse-transform sampling)::

    u = np.random.default_rng(7).random((100, 3))
    h_shelf = Normal(20.0, 2.0).ppf(u[:, 0])

Probabilities must lie in [0, 1]; ``ppf(0)`` and ``ppf(1)`` are the ends of the
support (±inf for the normal distribution).
"""

from __future__ import annotations

import math

import numpy as np
from scipy.special import ndtri

__all__ = ["Distribution", "Uniform", "Normal", "Triangular"]


def _finite(name: str, value) -> float:
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{name} must be finite; got {value!r}.")
    return value


def _probabilities(q) -> np.ndarray:
    p = np.asarray(q, dtype=float)
    if np.any(~((p >= 0.0) & (p <= 1.0))):
        bad = p[~((p >= 0.0) & (p <= 1.0))].ravel()[0]
        raise ValueError(f"Probabilities must be in [0, 1]; got {float(bad)!r}.")
    return p


def _result(q, values: np.ndarray):
    return float(values) if np.ndim(q) == 0 else values


class Distribution:
    """Base of the distributions: subclasses define ``_ppf`` on a float64 array."""

    def ppf(self, q):
        """Inverse cumulative distribution function at the probabilities ``q``."""
        return _result(q, self._ppf(_probabilities(q)))

    def sample(self, size, seed=None) -> np.ndarray:
        """``size`` draws by inverse-transform sampling from ``default_rng(seed)``."""
        return np.asarray(self.ppf(np.random.default_rng(seed).random(size)), dtype=float)

    def _ppf(self, p: np.ndarray) -> np.ndarray:  # pragma: no cover - abstract
        raise NotImplementedError


class Uniform(Distribution):
    """Uniform distribution on [low, high]."""

    def __init__(self, low: float, high: float):
        self.low = _finite("low", low)
        self.high = _finite("high", high)
        if not self.high > self.low:
            raise ValueError(f"Uniform requires high > low; got low={self.low!r}, high={self.high!r}.")

    def __repr__(self) -> str:
        return f"Uniform(low={self.low!r}, high={self.high!r})"

    def _ppf(self, p):
        return self.low + p * (self.high - self.low)


class Normal(Distribution):
    """Normal distribution with mean ``mean`` and standard deviation ``std``."""

    def __init__(self, mean: float, std: float):
        self.mean = _finite("mean", mean)
        self.std = _finite("std", std)
        if not self.std > 0.0:
            raise ValueError(f"Normal requires std > 0; got {self.std!r}.")

    def __repr__(self) -> str:
        return f"Normal(mean={self.mean!r}, std={self.std!r})"

    def _ppf(self, p):
        return self.mean + self.std * ndtri(p)


class Triangular(Distribution):
    """Triangular distribution on [low, high] with its peak at ``mode``."""

    def __init__(self, low: float, mode: float, high: float):
        self.low = _finite("low", low)
        self.mode = _finite("mode", mode)
        self.high = _finite("high", high)
        if not (self.low <= self.mode <= self.high and self.high > self.low):
            raise ValueError(
                f"Triangular requires low <= mode <= high and high > low; "
                f"got low={self.low!r}, mode={self.mode!r}, high={self.high!r}."
            )

    def __repr__(self) -> str:
        return f"Triangular(low={self.low!r}, mode={self.mode!r}, high={self.high!r})"

    def _ppf(self, p):
        span = self.high - self.low
        split = (self.mode - self.low) / span
        left = self.low + np.sqrt(p * span * (self.mode - self.low))
        right = self.high - np.sqrt((1.0 - p) * span * (self.high - self.mode))
        return np.where(p < split, left, right)
