"""Comparing a compiled service with its plain-Python oracle in ``tests/reference``."""

from __future__ import annotations

import contextlib
import functools
import importlib
import math
import sys
from fractions import Fraction

import numpy as np


def outcome(fn, *args, **kwargs):
    """What a call gives: ``("value", result)``, or the exception's type and message."""
    try:
        return "value", fn(*args, **kwargs)
    except Exception as exc:  # noqa: BLE001 - the exception is the outcome
        return type(exc), str(exc)


def same_bits(a, b) -> bool:
    """Equal types and values to the last bit (NaN equals NaN; the sign of zero counts)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_bits(a[k], b[k]) for k in a)
    if isinstance(a, (tuple, list)):
        return len(a) == len(b) and all(same_bits(x, y) for x, y in zip(a, b))
    if isinstance(a, np.ndarray):
        return a.dtype == b.dtype and a.shape == b.shape and np.array_equal(a, b, equal_nan=True) and np.array_equal(
            np.signbit(a), np.signbit(b))
    if isinstance(a, float):
        return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1.0, a) == math.copysign(1.0, b))
    return a == b


def assert_same_outcome(compiled, reference, *args, **kwargs):
    """The compiled call returns what the reference returns, bit for bit, or raises the same error."""
    got, expected = outcome(compiled, *args, **kwargs), outcome(reference, *args, **kwargs)
    assert got[0] == expected[0] and same_bits(got[1], expected[1]), (args, kwargs, got, expected)


SOLAR = "pelorand.suites.thermal.building_hvac.solar"
_LOADS = "pelorand.suites.thermal.building_hvac.loads"

# (module, attribute, reference module, reference attribute): the names a
# compiled module looks up at call time, and today's plain-Python objects.
# The loads hold the psychrometric functions as module attributes.
_PSYCHROMETRICS = [(_LOADS, name, "reference.psychrometrics", name)
                   for name in ("saturated_vapor_pressure", "mixing_ratio", "enthalpy")]
# Where the compiled modules find the envelope model and the plant model.
_ENVELOPE_AND_PLANT = [
    # loads builds its envelope model and constructions from its own names
    (_LOADS, "EnvelopeModel", "reference.building_envelope", "EnvelopeModel"),
    (_LOADS, "Construction", "reference.building_envelope", "Construction"),
    (_LOADS, "Layer", "reference.building_envelope", "Layer"),
    # pentraw's DOAS schedule: imported from the envelope module at each run
    ("pelorand.core.building_envelope", "EnvelopeModel", "reference.building_envelope", "EnvelopeModel"),
    ("pelorand.suites.thermal.building_hvac.energy", "HVACSystemModel", "reference.hvac_system", "HVACSystemModel"),
    ("pelorand.suites.thermal.heatpump.annual", "HVACSystemModel", "reference.hvac_system", "HVACSystemModel"),
]


@contextlib.contextmanager
def _replaced(table):
    """The attributes of a table above set to their reference objects, and restored."""
    saved = []
    try:
        for module, name, ref_module, ref_name in table:
            target = importlib.import_module(module)
            replacement = getattr(importlib.import_module(ref_module), ref_name)
            saved.append((target, name, getattr(target, name)))
            setattr(target, name, replacement)
        yield
    finally:
        for target, name, value in reversed(saved):
            setattr(target, name, value)


@contextlib.contextmanager
def reference_services():
    """Today's plain-Python services wherever the compiled callers look them up.

    The loads import the solar module at each call (replaced in ``sys.modules``)
    and hold the psychrometric functions as module attributes (replaced there).
    """
    import reference.solar as solar

    saved_solar = sys.modules.get(SOLAR)
    try:
        with _replaced(_PSYCHROMETRICS):
            sys.modules[SOLAR] = solar
            yield
    finally:
        if saved_solar is None:
            sys.modules.pop(SOLAR, None)
        else:
            sys.modules[SOLAR] = saved_solar


@contextlib.contextmanager
def reference_envelope_and_plant():
    """Today's plain-Python envelope model and HVAC plant model wherever the
    compiled callers look them up. (Their figures agree with the compiled ones
    to rounding, not to the bit: the wall's step solves a linear system.)"""
    with _replaced(_ENVELOPE_AND_PLANT):
        yield


@contextlib.contextmanager
def all_reference_services():
    """Every compiled building service replaced by its plain-Python version:
    the calculations as they ran before the services were compiled."""
    with reference_services(), reference_envelope_and_plant():
        yield


@functools.lru_cache(maxsize=64)
def _exactly_solved_cn_operators(layers, nodes_per_layer, dt):
    """The reference's step operators with its linear system solved in exact
    rational arithmetic: the same float64 cell capacities, half-resistances
    and film conductances, but the conductances between cells exact (one near
    the largest double stays finite) and no entry of the system rounded, no
    elimination that cancels."""
    import reference.building_envelope as ref

    cells = list(zip(layers, nodes_per_layer))
    dx = np.concatenate([np.full(n, layer.thickness_m / n) for layer, n in cells])
    k = np.concatenate([np.full(n, layer.k_w_mk) for layer, n in cells])
    cap = np.concatenate([np.full(n, layer.rho_kg_m3 * layer.cp_j_kgk * layer.thickness_m / n) for layer, n in cells])
    half_r = dx / (2.0 * k)
    g_ext = float(1.0 / (ref.R_SE + half_r[0]))
    g_int = float(1.0 / (ref.R_SI + half_r[-1]))
    n = dx.size
    c = [Fraction(float(x)) / Fraction(dt) for x in cap]
    h = [1 / (2 * (Fraction(float(a)) + Fraction(float(b)))) for a, b in zip(half_r[:-1], half_r[1:])] + [Fraction(0)]
    # lhs = C/dt - K/2 (-h beside the diagonal), factorised by elimination
    diag = [c[j] + h[j] + (h[j - 1] if j else 0) for j in range(n)]
    diag[0] += Fraction(g_ext) / 2
    diag[-1] += Fraction(g_int) / 2
    pivot = [diag[0]]
    for j in range(1, n):
        pivot.append(diag[j] - h[j - 1] * h[j - 1] / pivot[j - 1])

    def solve(b):
        for j in range(1, n):
            b[j] += h[j - 1] / pivot[j - 1] * b[j - 1]
        b[-1] /= pivot[-1]
        for j in range(n - 2, -1, -1):
            b[j] = (b[j] + h[j] * b[j + 1]) / pivot[j]
        return b

    def unit(i, value):
        b = [Fraction(0)] * n
        b[i] = value
        return b

    # rhs = C/dt + K/2 = 2 C/dt - lhs, so step = 2 lhs^-1 C/dt - I
    step = np.empty((n, n))
    for col in range(n):
        x = solve(unit(col, 2 * c[col]))
        x[col] -= 1
        step[:, col] = [float(v) for v in x]
    v_ext = np.array([float(v) for v in solve(unit(0, Fraction(g_ext)))])
    v_int = np.array([float(v) for v in solve(unit(n - 1, Fraction(g_int)))])
    return step, v_ext, v_int, g_int


@contextlib.contextmanager
def reference_envelope_solved_exactly():
    """The plain-Python envelope model with its step's linear system solved
    in exact arithmetic. NumPy's solve of that system loses the conductances
    and capacities of a layer's neighbours where the layer is far thinner or
    far more conductive than they are (its own conductance swamps them in
    the matrix entries): it then gives an operator that amplifies, or none."""
    with _replaced([("reference.building_envelope", "_cn_operators", "fakes.oracle", "_exactly_solved_cn_operators")]):
        yield
