"""Pressure-rise test simulation: the chamber pressure over the isolation window."""
import dataclasses
import math

import numpy as np
import pytest

from fakes import Spy
from fakes.lyophilization import make_result, result_object
from pelorand.config.pharma_schemas import LyophilizationResult
from pelorand.core.phase_equilibrium import PhaseEquilibrium
from pelorand.suites.pharma.lyophilization import yelm
from pelorand.suites.pharma.lyophilization.yelm import YELMCurve, simulate_pressure_rise

CONTEXT_KEYS = ["A_vial", "X", "pore_radius", "porosity", "tortuosity", "P0", "T_front0", "m_dot0", "t_start",
                "p_w0", "d_p0", "V_chamber", "T_chamber", "leak_rate", "n_vials", "t_window"]


def test_module_surface():
    assert yelm.__all__ == ["YELMCurve", "MTMResult", "simulate_pressure_rise", "invert_pressure_rise",
                            "invert_from_synthetic"]
    assert (yelm._R_GAS, yelm._M_WATER, yelm._LINEAR_FRACTION) == (8.314462618, 0.018015, 0.3)
    assert yelm.LyophilizationResult is LyophilizationResult and yelm.PhaseEquilibrium is PhaseEquilibrium
    assert [f.name for f in dataclasses.fields(YELMCurve)] == [
        "t", "P_chamber", "dPdt", "sublimation_rate", "T_interface_est", "context"]
    assert [f.name for f in dataclasses.fields(yelm.MTMResult)] == [
        "T_interface", "Rp", "m_dot", "confidence", "metadata"]
    a, b = YELMCurve(1, 2, 3, 4, 5), yelm.MTMResult(1.0, 2.0, 3.0, 4.0)
    assert a.context == {} and b.metadata == {} and a.context is not YELMCurve(1, 2, 3, 4, 5).context


def test_interp_of_result_series():
    res = make_result()
    assert yelm._interp(res, "T_bottom", 100.0) == -28.5
    assert yelm._interp(res, "X_front", -5.0) == 0.0 and yelm._interp(res, "X_front", 1e9) == res.X_front[-1]
    assert yelm._interp(res, "sublimation_rate", 5000) == float(np.interp(5000.0, res.time, res.sublimation_rate))
    # An empty series gives 0.0 without reading the time axis.
    assert yelm._interp(type("R", (), {"X_front": []})(), "X_front", 5.0) == 0.0


def test_interp_reads_the_time_axis_before_it_takes_t_as_a_number():
    # np.interp(t, result.time, series): a result without a time axis fails there, whatever t is
    with pytest.raises(AttributeError, match="'time'"):
        yelm._interp(type("R", (), {"X_front": [1.0]})(), "X_front", None)


def test_result_context_and_defaults():
    res = make_result()
    ctx = yelm._result_context(res, 18000)
    assert list(ctx) == CONTEXT_KEYS[:9] and all(type(v) is float for v in ctx.values())
    assert ctx["t_start"] == 18000.0 and ctx["A_vial"] == res.metadata["vial_cross_section_m2"]
    assert ctx["X"] == float(np.interp(18000.0, res.time, res.X_front)) and ctx["P0"] == 10.0
    bare = result_object(metadata={}, X_front=[])
    ctx = yelm._result_context(bare, 0.0)
    assert (ctx["A_vial"], ctx["pore_radius"], ctx["porosity"], ctx["tortuosity"], ctx["X"]) == (
        3.66e-4, 2e-05, 0.85, 2.0, 1e-9)


def test_result_context_reads_in_order():
    seen = []

    class Recording:
        def __init__(self, res):
            self._res = res

        def __getattr__(self, name):
            seen.append(name)
            return getattr(self._res, name)

    yelm._result_context(Recording(make_result()), 100.0)
    assert [n for n in seen if n != "time"] == ["X_front", "metadata", "chamber_pressure_actual", "T_front",
                                                "sublimation_rate"]


@pytest.mark.parametrize("t_start, window, leak", [(18000.0, 30.0, 0.0), (3600.0, 45.7, 0.0), (30000.0, 5.0, 0.02)])
def test_pressure_follows_the_closed_form(t_start, window, leak):
    curve = simulate_pressure_rise(make_result(), t_start, window, leak_rate=leak)
    ctx = curve.context
    p_w0, P0, m0, d = ctx["p_w0"], ctx["P0"], ctx["m_dot0"], ctx["d_p0"]
    t = curve.t
    if leak == 0.0:
        exact = p_w0 - (p_w0 - P0) * np.exp(-(m0 * d / (p_w0 - P0)) * t)
    else:
        # dP/dt = -beta·P + (beta·p_w0 + L) while P stays below p_w0.
        beta = m0 * d / (p_w0 - P0)
        p_inf = p_w0 + leak / beta
        exact = p_inf - (p_inf - P0) * np.exp(-beta * t)
    np.testing.assert_allclose(curve.P_chamber, exact, rtol=1e-6, atol=1e-9)
    assert curve.P_chamber[0] == P0
    np.testing.assert_array_equal(curve.sublimation_rate,
                                  m0 * np.maximum((p_w0 - curve.P_chamber) / max(p_w0 - P0, 1e-12), 0))
    np.testing.assert_array_equal(curve.dPdt, curve.sublimation_rate * d + leak)
    assert curve.sublimation_rate[0] == m0 and curve.dPdt[0] == m0 * d + leak
    assert np.all(np.diff(curve.P_chamber) > 0) and np.all(np.diff(curve.sublimation_rate) < 0)


@pytest.mark.parametrize("window, n", [(30.0, 30), (5.0, 20), (45.7, 45), (20, 20)])
def test_output_grid(window, n):
    curve = simulate_pressure_rise(make_result(), 18000.0, window)
    np.testing.assert_array_equal(curve.t, np.linspace(0.0, float(window), n))
    assert curve.t.dtype == np.float64 and curve.t[-1] == window
    for series in (curve.P_chamber, curve.dPdt, curve.sublimation_rate, curve.T_interface_est):
        assert series.shape == (n,) and series.dtype == np.float64
    assert np.all(curve.T_interface_est == -30.0)


def test_context():
    res = make_result()
    curve = simulate_pressure_rise(res, 18000, 30, 0.4, 20, 0.01, 500)
    ctx = curve.context
    assert list(ctx) == CONTEXT_KEYS
    assert ctx["p_w0"] == PhaseEquilibrium.ice_saturation_pressure(-30.0)
    assert ctx["d_p0"] == ctx["A_vial"] * 500 * 8.314462618 * (20 + 273.16) / (0.4 * 0.018015)
    assert (ctx["V_chamber"], ctx["T_chamber"], ctx["leak_rate"], ctx["t_window"]) == (0.4, 20.0, 0.01, 30.0)
    assert ctx["n_vials"] == 500 and type(ctx["n_vials"]) is int
    assert all(type(ctx[k]) is float for k in CONTEXT_KEYS if k not in ("p_w0", "n_vials"))


def test_vapour_pressure_is_kept_as_the_service_returns_it(monkeypatch):
    monkeypatch.setattr(yelm.PhaseEquilibrium, "ice_saturation_pressure", Spy(returns=np.float32(40.0)))
    curve = simulate_pressure_rise(make_result(), 18000.0)
    assert type(curve.context["p_w0"]) is np.float32


def test_no_flux_and_leak_only():
    empty_rate = result_object(sublimation_rate=[])
    flat = simulate_pressure_rise(empty_rate, 100.0)
    assert np.all(flat.P_chamber == flat.context["P0"]) and np.all(flat.sublimation_rate == 0.0)
    leaky = simulate_pressure_rise(empty_rate, 100.0, leak_rate=0.05)
    np.testing.assert_allclose(leaky.P_chamber, 10.0 + 0.05 * leaky.t, rtol=1e-12)
    # Chamber at or above the ice vapour pressure: no sublimation, only the leak.
    above = simulate_pressure_rise(make_result(chamber_pressure_actual=[50.0] * 11), 100.0, leak_rate=0.02)
    assert np.all(above.sublimation_rate == 0.0) and np.all(above.dPdt == 0.02)


def test_isolation_outside_the_run_uses_the_end_samples():
    res = make_result(T_front=np.linspace(-35.0, -25.0, 11))
    assert simulate_pressure_rise(res, -100.0).context["T_front0"] == -35.0
    assert simulate_pressure_rise(res, 1e9).context["T_front0"] == -25.0


@pytest.mark.parametrize("args, message", [
    ((18000, 0, 0), "Pressure-rise window must be > 0 s; got 0.0 s."),
    ((18000, math.nan), "Pressure-rise window must be > 0 s; got nan s."),
    ((18000, 30, 0), "Chamber volume must be > 0 m³; got 0.0 m³."),
    ((18000, 30, 0.5, 25, -1, 0), "Vial count must be > 0; got 0."),
    ((18000, 30, 0.5, 25, -1), "Leak rate must be >= 0 Pa/s; got -1.0."),
    ((18000, 30, 0.5, math.inf), "Chamber temperature must be finite; got inf °C."),
    ((18000, 30, 0.5, -300), "Chamber temperature must be above -273.16 °C; got -300.0 °C."),
    # One point per second of the window: beyond 1e8 points the curve is refused before anything is allocated.
    ((18000, 1e15), "The pressure-rise curve would need 1000000000000000 points (one per second of the window); "
                    "at most 100000000 are supported: use a shorter window."),
])
def test_argument_checks_in_order(args, message):
    with pytest.raises(ValueError) as err:
        simulate_pressure_rise(make_result(), *args)
    assert str(err.value) == message


def test_non_finite_state_at_isolation_is_refused(monkeypatch):
    with pytest.raises(ValueError, match="Chamber pressure at isolation must be finite; got nan Pa."):
        simulate_pressure_rise(result_object(chamber_pressure_actual=[math.nan] * 11), 100.0)
    monkeypatch.setattr(yelm.PhaseEquilibrium, "ice_saturation_pressure", lambda T: 20.0)
    with pytest.raises(ValueError, match="^Front temperature at isolation must be above -273.16 °C; got -300.0 °C.$"):
        simulate_pressure_rise(result_object(T_front=[-300.0] * 11), 100.0)
    with pytest.raises(TypeError):
        simulate_pressure_rise(make_result(), "18000")


def test_context_is_built_through_the_module(monkeypatch):
    ctx = yelm._result_context(make_result(), 0.0)
    ctx["m_dot0"] = 0.0
    spy = Spy(returns=ctx)
    monkeypatch.setattr(yelm, "_result_context", spy)
    curve = simulate_pressure_rise(make_result(), 123.0)
    assert spy.calls[0][0][1] == 123.0 and np.all(curve.P_chamber == ctx["P0"])
