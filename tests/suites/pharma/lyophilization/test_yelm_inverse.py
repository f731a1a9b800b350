"""Pressure-rise inversion: interface temperature, dried-layer resistance and flux from a curve."""
import warnings

import numpy as np
import pytest

from fakes import Spy
from fakes.lyophilization import make_result
from pelorand.core.phase_equilibrium import PhaseEquilibrium
from pelorand.core.porous_media import PorousMediaTransport
from pelorand.suites.pharma.lyophilization import yelm
from pelorand.suites.pharma.lyophilization.yelm import (
    MTMResult,
    YELMCurve,
    invert_from_synthetic,
    invert_pressure_rise,
    simulate_pressure_rise,
)


def _curve(t_start=18000.0, **kwargs):
    return simulate_pressure_rise(make_result(), t_start, **kwargs)


def _no_warning(fn, *args, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return fn(*args, **kwargs)


@pytest.mark.parametrize("t_start", [3600.0, 18000.0, 33000.0])
def test_synthetic_curve_without_leak_is_recovered(t_start):
    mtm, curve = _no_warning(invert_from_synthetic, make_result(), t_start)
    ctx = curve.context
    assert isinstance(mtm, MTMResult) and isinstance(curve, YELMCurve)
    assert mtm.m_dot == pytest.approx(ctx["m_dot0"], rel=1e-4)
    assert mtm.metadata["slope_Pa_s"] == pytest.approx(ctx["m_dot0"] * ctx["d_p0"], rel=1e-4)
    assert mtm.T_interface == pytest.approx(ctx["T_front0"], abs=1e-4)
    assert mtm.confidence == pytest.approx(1.0, abs=1e-9)
    assert list(mtm.metadata) == ["n_linear_points", "slope_Pa_s", "T_interface_source"]
    assert mtm.metadata["n_linear_points"] == 9 and mtm.metadata["T_interface_source"] == "fitted_vapour_pressure"
    assert all(type(v) is float for v in (mtm.T_interface, mtm.Rp, mtm.m_dot, mtm.confidence))
    # The resistance is that of the porous layer at the recovered temperature.
    p_w = PhaseEquilibrium.ice_saturation_pressure(mtm.T_interface)
    k = PorousMediaTransport.effective_vapor_permeability(ctx["pore_radius"], ctx["porosity"], ctx["tortuosity"],
                                                          mtm.T_interface, max(ctx["P0"], 1.0), p_w)
    assert mtm.Rp == (mtm.T_interface + 273.16) * 461.5 * ctx["X"] / k


@pytest.mark.parametrize("window, fraction, n_lin, fitted", [
    (30.0, 0.3, 9, 9), (5.0, 0.3, 6, 6), (30.0, 0.0, 3, 3), (30.0, 2.0, 60, 30)])
def test_fit_window(monkeypatch, window, fraction, n_lin, fitted):
    fit = Spy(wraps=yelm.curve_fit)
    monkeypatch.setattr(yelm, "curve_fit", fit)
    mtm = invert_pressure_rise(_curve(t_window=window), fraction)
    assert mtm.metadata["n_linear_points"] == n_lin and type(mtm.metadata["n_linear_points"]) is int
    args, kwargs = fit.calls[0]
    assert len(args[1]) == len(args[2]) == fitted
    assert kwargs == {"p0": (PhaseEquilibrium.ice_saturation_pressure(-30.0), 1.0), "maxfev": 10000}


def test_five_point_curve_fits_three_points():
    curve = _curve()
    short = YELMCurve(curve.t[:5], curve.P_chamber[:5], 0, 0, 0, context=curve.context)
    assert invert_pressure_rise(short).metadata["n_linear_points"] == 3


@pytest.mark.filterwarnings("ignore::scipy.optimize.OptimizeWarning")  # a curve flat after 1 s at -70 °C
@pytest.mark.parametrize("T0, P, bracket", [
    (-30.0, 10.0, (-50.0, -20.0)), (-5.0, 10.0, (-25.0, 0.0)), (-70.0, 0.1, (-80.0, -60.0))])
def test_search_bracket(monkeypatch, T0, P, bracket):
    res = make_result(T_front=[T0] * 11, chamber_pressure_actual=[P] * 11)
    root = Spy(wraps=yelm.brentq)
    monkeypatch.setattr(yelm, "brentq", root)
    mtm = invert_from_synthetic(res, 18000.0)[0]
    assert root.calls[0][0][1:] == bracket
    assert mtm.T_interface == pytest.approx(T0, abs=1e-4)


@pytest.mark.parametrize("error", [RuntimeError("Optimal parameters not found"), ValueError("bad input")])
def test_quadratic_fallback_when_the_fit_fails(monkeypatch, error):
    curve = _curve()
    monkeypatch.setattr(yelm, "curve_fit", Spy(raises=error))
    with pytest.warns(UserWarning, match="did not measure the interface temperature") as record:
        mtm = invert_pressure_rise(curve)
    assert record[0].filename == __file__
    t, p = curve.t[:9], curve.P_chamber[:9]
    coeffs = np.polyfit(t, p, 2)
    fitted = np.polyval(coeffs, t)
    assert mtm.metadata["slope_Pa_s"] == coeffs[1]
    assert mtm.confidence == 1.0 - np.sum((p - fitted) ** 2) / np.sum((p - np.mean(p)) ** 2)
    assert mtm.metadata["T_interface_source"] == "context_vapour_pressure"
    # The saturation route solves for the context's p_w0: the starting front temperature again.
    assert mtm.T_interface == pytest.approx(curve.context["T_front0"], abs=1e-9)


def test_fallback_without_p_w0_uses_the_ice_pressure_at_the_front(monkeypatch):
    curve = _curve()
    del curve.context["p_w0"], curve.context["leak_rate"]
    monkeypatch.setattr(yelm, "curve_fit", Spy(raises=RuntimeError("no")))
    with pytest.warns(UserWarning):
        assert invert_pressure_rise(curve).T_interface == pytest.approx(-30.0, abs=1e-9)


def test_other_fit_errors_pass_through(monkeypatch):
    curve = _curve()
    one_point = YELMCurve(curve.t[:1], curve.P_chamber[:1], 0, 0, 0, context=curve.context)
    with pytest.raises(TypeError):
        invert_pressure_rise(one_point)
    monkeypatch.setattr(yelm, "curve_fit", Spy(raises=KeyError("x")))
    with pytest.raises(KeyError):
        invert_pressure_rise(curve)


def test_flat_window_has_zero_confidence():
    curve = _curve()
    flat = YELMCurve(curve.t, np.full(30, curve.context["P0"]), 0, 0, 0, context=dict(curve.context))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert invert_pressure_rise(flat).confidence == 0.0


def test_leak_at_or_above_the_slope_gives_no_flux():
    curve = _curve()
    curve.context["leak_rate"] = 10.0 * curve.context["m_dot0"] * curve.context["d_p0"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert invert_pressure_rise(curve).m_dot == 0.0


def test_zero_residual_at_a_bracket_end_is_no_sign_change(monkeypatch):
    # Fallback path with p_w0 equal to the ice pressure at the bracket's upper
    # end (0 °C for a front at -5 °C): the flux route decides.
    curve = simulate_pressure_rise(make_result(T_front=[-5.0] * 11, chamber_pressure_actual=[60.0] * 11), 18000.0)
    curve.context["p_w0"] = PhaseEquilibrium.ice_saturation_pressure(0.0)
    monkeypatch.setattr(yelm, "curve_fit", Spy(raises=RuntimeError("no")))
    root = Spy(wraps=yelm.brentq)
    monkeypatch.setattr(yelm, "brentq", root)
    mtm = _no_warning(invert_pressure_rise, curve)
    assert [c[0][0].__name__ for c in root.calls] == ["residual"]
    assert mtm.metadata["T_interface_source"] == "flux_balance" and -25.0 < mtm.T_interface < 0.0


def test_no_sign_change_returns_the_front_temperature_with_a_warning(monkeypatch):
    curve = _curve()
    monkeypatch.setattr(yelm.PhaseEquilibrium, "ice_saturation_pressure", lambda T: 1000.0)
    with pytest.warns(UserWarning, match="context_front_temperature"):
        mtm = invert_pressure_rise(curve)
    assert mtm.T_interface == -30.0 and mtm.metadata["T_interface_source"] == "context_front_temperature"


def test_fit_window_is_read_from_a_curve_a_replaced_service_cannot_free(monkeypatch):
    # 5 million points (40 MB each: buffers of their own mappings), fitted on
    # their first 2000; the replaced ice-pressure service shrinks both arrays on
    # its first call, after the window is taken and before it is fitted.
    ctx = _curve().context
    t = np.linspace(0.0, 30.0, 5_000_000).copy()
    beta = ctx["m_dot0"] * ctx["d_p0"] / (ctx["p_w0"] - ctx["P0"])
    p = ctx["p_w0"] - (ctx["p_w0"] - ctx["P0"]) * np.exp(-beta * t)
    expected = invert_pressure_rise(YELMCurve(t[:4000].copy(), p[:4000].copy(), 0, 0, 0, context=ctx), 0.5)
    real = PhaseEquilibrium.ice_saturation_pressure
    calls = []

    def ice_pressure(T):
        if not calls:
            t.resize(1, refcheck=False)
            p.resize(1, refcheck=False)
        calls.append(T)
        return real(T)

    monkeypatch.setattr(yelm.PhaseEquilibrium, "ice_saturation_pressure", ice_pressure)
    assert invert_pressure_rise(YELMCurve(t, p, 0, 0, 0, context=ctx), 0.0004) == expected


def test_a_replaced_exp_of_another_length_fails_the_fit(monkeypatch):
    # NumPy is looked up at call time; an exp that returns two values for the
    # window's nine fails the fit (its values are never read past the two),
    # and the quadratic fallback takes over.
    curve = _curve()
    monkeypatch.setattr(yelm, "curve_fit", Spy(raises=ValueError("bad input")))
    with pytest.warns(UserWarning):
        expected = invert_pressure_rise(curve)
    monkeypatch.undo()

    class ShortExp:
        def __getattr__(self, name):
            return getattr(np, name)

        def exp(self, x):
            return np.exp(x[:2])

    monkeypatch.setattr(yelm, "np", ShortExp())
    with pytest.warns(UserWarning):
        assert invert_pressure_rise(curve) == expected


@pytest.mark.parametrize("key, message", [
    ("T_front0", "Front temperature T_front0 must be above -273.16 °C; got -300.0 °C."),
    ("T_chamber", "Chamber temperature T_chamber must be above -273.16 °C; got -300.0 °C."),
])
def test_context_temperatures_at_or_below_absolute_zero_are_refused(key, message):
    curve = _curve()
    curve.context[key] = -300
    with pytest.raises(ValueError) as err:
        invert_pressure_rise(curve)
    assert str(err.value) == message


def test_missing_context_entries_fail():
    curve = _curve()
    del curve.context["A_vial"]
    with pytest.raises(KeyError):
        invert_pressure_rise(curve)


def test_synthetic_inversion_goes_through_the_module(monkeypatch):
    sim = Spy(wraps=yelm.simulate_pressure_rise)
    inv = Spy(returns="inverted")
    monkeypatch.setattr(yelm, "simulate_pressure_rise", sim)
    monkeypatch.setattr(yelm, "invert_pressure_rise", inv)
    res = make_result()
    out = invert_from_synthetic(res, 100, 20, 0.3, 15, 0.001, 200)
    assert sim.calls[0] == ((res, 100, 20, 0.3, 15, 0.001, 200), {})
    assert out[0] == "inverted" and inv.calls[0] == ((out[1],), {})
    with pytest.raises(ValueError, match="Vial count must be > 0; got 0."):
        invert_from_synthetic(res, 100, n_vials=0)


def test_the_search_residual_hands_any_temperature_to_the_service(monkeypatch):
    real, seen = yelm.brentq, []

    def brentq(f, lo, hi):
        with pytest.raises(Exception) as err:
            f(None)  # the service's own error, as a Python closure would give
        seen.append(str(err.value))
        return real(f, lo, hi)

    monkeypatch.setattr(yelm, "brentq", brentq)
    invert_from_synthetic(make_result(), 18000.0)
    assert seen and not any("incompatible function arguments" in text for text in seen)
