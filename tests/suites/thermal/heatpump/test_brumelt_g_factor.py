"""Cylindrical-source G-factor against a SciPy evaluation of the same integral, and its ground resistance."""

import math
import os
import subprocess
import time

import numpy as np
import pytest
from scipy.integrate import quad
from scipy.special import j0, j1, y0, y1

from fakes import Spy
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.suites.thermal.heatpump import brumelt
from pelorand.suites.thermal.heatpump.brumelt import g_factor, ground_resistance_cs, ground_resistance_ils

GAMMA = 0.5772156649015329


def reference_g_cs(fo, upper=None):
    """(2/π)·∫ over [1e-9, max(40, 8/√Fo)] of the cylinder integrand, by SciPy with tight tolerances."""

    def integrand(b):
        return (1 - math.exp(-b * b * fo)) * (y0(b) * j1(b) - j0(b) * y1(b)) / (b ** 2 * (j1(b) ** 2 + y1(b) ** 2))

    if upper is None:
        upper = max(40.0, 8.0 / math.sqrt(fo))
    return 2 / math.pi * quad(integrand, 1e-9, upper, limit=1000, epsabs=0.0, epsrel=1e-12)[0]


def asymptote(fo):
    return (math.log(4 * fo) - GAMMA) / (4 * math.pi)


@pytest.mark.parametrize("fo", [1e-4, 1e-3, 0.01, 0.04, 0.1, 0.64, 1.0, 4.28, 10.0, 28.8, 99.99])
def test_integral_branch_matches_scipy(fo):
    assert g_factor(fo) == pytest.approx(reference_g_cs(fo) / (2 * math.pi), rel=1e-9, abs=0)


@pytest.mark.parametrize("fo", [100.0, 772.0, 94200.0, 1e5, 1e300])
def test_asymptote_branch(fo):
    assert g_factor(fo) == asymptote(fo)


def test_cylinder_function_beyond_the_switch():
    assert brumelt._g_cs(150.0) == pytest.approx(reference_g_cs(150.0), rel=1e-9, abs=0)


def test_switch_at_fo_100():
    below, at = g_factor(99.99), g_factor(100.0)
    assert below == brumelt._g_cs(99.99) / (2 * math.pi)
    assert at == (math.log(400.0) - GAMMA) / (4 * math.pi)
    assert 0 < at - below < 1e-4


def test_upper_limit_grows_below_fo_004():
    # Fo = 0.01 integrates to 8/√0.01 = 80, not 40; the two differ well beyond the tolerance.
    g = g_factor(0.01)
    assert g == pytest.approx(reference_g_cs(0.01, upper=80.0) / (2 * math.pi), rel=1e-9, abs=0)
    assert abs(g - reference_g_cs(0.01, upper=40.0) / (2 * math.pi)) > 1e-3 * g


@pytest.mark.parametrize("fo, chart", [(28.8, 0.34), (772.0, 0.60), (94200.0, 0.97)])
def test_handbook_chart_readings_within_two_percent(fo, chart):
    assert abs(g_factor(fo) / chart - 1) < 0.02


def test_g_at_fo_428_is_below_the_chart_reading():
    # The chart reads about 0.21; the integral with these limits gives 0.2046, 2.6 % lower.
    g = g_factor(4.28)
    assert g == pytest.approx(0.204552, abs=1e-6)
    assert 0.025 < 1 - g / 0.21 < 0.03


def test_g_grows_with_fo_across_both_branches():
    g = g_factor(np.logspace(-4, 5, 400))
    assert np.all(np.diff(g) > 0)


@pytest.mark.parametrize("fo, message", [
    (0.0, "Fourier number Fo = 0.0 <= 0"),
    (0, "Fourier number Fo = 0.0 <= 0"),
    (-1.0, "Fourier number Fo = -1.0 <= 0"),
    (-math.inf, "Fourier number Fo = -inf <= 0"),
    # SciPy would integrate a NaN into NaN, with a warning.
    (math.nan, "Fourier number Fo = nan is not a number"),
    # The asymptote would report an infinite G as a value.
    (math.inf, "Fourier number Fo = inf is not finite"),
    (1e308, "Fourier number Fo = 1e+308 is too large"),
])
def test_fourier_number_errors(fo, message):
    for fn in (g_factor, brumelt._g_cs):
        with pytest.raises(ValueError) as info:
            fn(fo)
        assert str(info.value) == message
    with pytest.raises(ValueError) as info:
        g_factor(np.array([1.0, 2.0, fo, 0.5]))
    assert str(info.value) == message


@pytest.mark.parametrize("bad", ["1.0", None, [1.0, 2.0]])
def test_fourier_number_must_be_a_number(bad):
    with pytest.raises(TypeError):
        g_factor(bad)


def test_extreme_fourier_numbers():
    # At short times G grows as √Fo, down to the smallest float (where β_max = 8/√Fo passes 1e154).
    for fo in (5e-324, 1e-310, 1e-300, 1e-200):
        assert g_factor(fo) / math.sqrt(fo) == pytest.approx(g_factor(1e-100) / 1e-50, rel=1e-9)
    # At the other end, up to the largest Fo whose ln(4·Fo) is finite.
    assert g_factor(4e307) == asymptote(4e307)


# --------------------------------------------------------- arrays of Fo

def test_arrays_give_the_scalar_values_in_their_shape():
    fo = np.array([[1e-4, 0.5, 4.28], [99.99, 100.0, 94200.0]])
    out = g_factor(fo)
    assert isinstance(out, np.ndarray) and out.dtype == np.float64 and out.shape == (2, 3)
    assert out.tolist() == [[g_factor(float(x)) for x in row] for row in fo]
    assert g_factor(np.arange(1, 4)).tolist() == [g_factor(1.0), g_factor(2.0), g_factor(3.0)]
    assert g_factor(np.empty(0)).shape == (0,)
    scalar = g_factor(np.float64(0.5))
    assert type(scalar) is float and g_factor(np.array(0.5)) == scalar


def test_a_replaced_cylinder_function_is_used(monkeypatch):
    spy = Spy(returns=2 * math.pi)
    monkeypatch.setattr(brumelt, "_g_cs", spy)
    assert g_factor(1.0) == 1.0
    assert g_factor(np.array([0.5, 200.0])).tolist() == [1.0, asymptote(200.0)]
    assert spy.calls == [((1.0,), {}), ((0.5,), {})]


def test_the_array_is_read_once_before_a_replaced_cylinder_function_runs(monkeypatch):
    # The replaced function shrinks the caller's array in place: the values
    # and the shape are those the array had when it was passed.
    fo = np.array([[0.5, 1.0], [2.0, 200.0]])
    calls = []

    def shrinking(x):
        calls.append(x)
        fo.resize(1, refcheck=False)
        return 2 * math.pi * x

    monkeypatch.setattr(brumelt, "_g_cs", shrinking)
    out = g_factor(fo)
    assert calls == [0.5, 1.0, 2.0] and out.tolist() == [[0.5, 1.0], [2.0, asymptote(200.0)]]


def test_long_array_runs_hear_ctrl_c():
    killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
    t0 = time.perf_counter()
    with pytest.raises(KeyboardInterrupt):
        g_factor(np.full(2_000_000, 0.5))
    killer.wait()
    assert time.perf_counter() - t0 < 2.0


# ------------------------------------------------------- ground resistance

def test_cylinder_ground_resistance():
    fo = 4.0 * 1e-6 * 3600.0 / (4.0 * 0.075 ** 2)
    assert fo == pytest.approx(0.64)
    assert ground_resistance_cs(2.0, 1e-6, 0.075, 3600.0) == g_factor(fo) / 2.0
    assert ground_resistance_cs(ground_k_w_mk=2.0, ground_alpha_m2_s=1e-6, borehole_radius_m=0.075,
                                time_s=3600) == g_factor(fo) / 2.0
    # From Fo = 100 on it is the line-source resistance.
    assert ground_resistance_cs(2.0, 1e-6, 0.1, 1e7) == pytest.approx(ground_resistance_ils(2.0, 1e-6, 0.1, 1e7),
                                                                      rel=1e-14)


def test_cylinder_ground_resistance_calls_the_module_g_factor(monkeypatch):
    spy = Spy(returns=0.5)
    monkeypatch.setattr(brumelt, "g_factor", spy)
    assert ground_resistance_cs(2.0, 1e-6, 0.075, 3600.0) == 0.25
    assert spy.calls == [((4.0 * 1e-6 * 3600.0 / (4.0 * 0.075 ** 2),), {})]


@pytest.mark.parametrize("args, error, message", [
    ((2.0, 1e-6, 0.075, 0.0), ValueError, "time_s = 0.0 <= 0"),
    ((2.0, math.nan, 0.075, -1), ValueError, "time_s = -1.0 <= 0"),
    ((2.0, -1e-6, 0.075, 3600.0), ValueError, "Fourier number Fo = -0.64 <= 0"),
    ((2.0, 1e-6, 0.0, 3600.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    ((0.0, 1e-6, 0.075, 3600.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    # A NaN conductivity or an infinite time would come back as a NaN or infinite resistance.
    ((math.nan, 1e-6, 0.075, 3600.0), ValueError,
     "ground_k_w_mk = nan is not finite: check the inputs for NaN or infinite values"),
    ((2.0, 1e-6, 0.075, math.inf), ValueError, "time_s = inf is not finite: check the inputs for NaN or infinite values"),
    # A subnormal conductivity overflows the resistance.
    ((5e-324, 0.25, 1.0, 400.0), ValueError,
     f"ground_resistance_cs = inf m·K/W is not finite: computed from G(Fo) = {g_factor(100.0)!r}, "
     "ground_k_w_mk = 5e-324"),
])
def test_cylinder_ground_resistance_errors(args, error, message):
    with pytest.raises(error) as info:
        ground_resistance_cs(*args)
    assert str(info.value) == message
