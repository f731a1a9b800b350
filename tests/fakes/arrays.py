"""Arrays that misreport themselves, for tests of native code that must read
an array's real layout from its buffer rather than from its attributes.

Import as ``from fakes.arrays import lying, retype_in_place``.
"""

from __future__ import annotations

import warnings

import numpy as np


class _Lying(np.ndarray):
    """A view whose ``dtype``, ``shape`` and ``ndim`` properties report the
    claims stored on it; NumPy itself still sees the real array."""

    def _claim(self, name):
        claims = self.__dict__.get("_claims", {})
        return claims[name] if name in claims else getattr(np.ndarray, name).__get__(self)

    dtype = property(lambda self: self._claim("dtype"))
    shape = property(lambda self: self._claim("shape"))
    ndim = property(lambda self: self._claim("ndim"))


def lying(array: np.ndarray, **claims) -> np.ndarray:
    """A view of ``array`` (same memory) whose ``dtype``, ``shape`` or ``ndim``
    attributes give ``claims`` instead of the truth."""
    view = array.view(_Lying)
    view._claims = {k: (np.dtype(v) if k == "dtype" else v) for k, v in claims.items()}
    return view


def retype_in_place(array: np.ndarray, dtype, n: int) -> None:
    """What Python code run mid-call may do to an array it can reach: the
    same object gets another dtype and ``n`` items (its buffer reallocated)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # setting dtype is deprecated, not gone
        array.dtype = dtype
    array.resize(n, refcheck=False)
