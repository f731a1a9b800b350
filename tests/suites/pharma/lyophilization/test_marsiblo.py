"""Distributed secondary drying: moisture and temperature along the cake height."""
import dataclasses
import math
import typing
from types import SimpleNamespace

import numpy as np
import pytest

from fakes import Spy
from fakes.conversions import Converting
from fakes.memory import run_with_failing_allocations
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.config.pharma_schemas import LyophilizationInput
from pelorand.core.phase_equilibrium import PhaseEquilibrium
from pelorand.suites.pharma.lyophilization import marsiblo as ms
from pelorand.suites.pharma.lyophilization.marsiblo import (
    SecondaryDryingResult,
    distributed_marsiblo,
    endpoint_from_water_activity,
    moisture_to_water_activity,
)

GAB = {"m0": 0.05, "C": 10.0, "K": 0.9}


def cake(**fields):
    """A plain input: pure desorption at 1e-4 1/s, 1 cm cake, moisture endpoint 0.01 from 0.05."""
    values = dict(
        effective_diffusivity=0.0, fill_height=0.01, dried_layer_thermal_conductivity=0.03,
        dried_layer_porosity=0.968, dried_layer_solid_density=1587.0, dried_layer_specific_heat=1243.0,
        desorption_enthalpy=-1.37e8, desorption_A=1e-4, desorption_Ea=0.0, initial_bound_water=0.05,
        target_residual_moisture=0.01, shelf_temperature_profile=[(0.0, 20.0)], h_shelf=40.0, h_top=3.0,
        endpoint_mode="moisture", sorption_model="gab", sorption_params=dict(GAB), target_water_activity=0.1,
    )
    values.update(fields)
    return SimpleNamespace(**values)


def recording(reads, **fields):
    """An input that appends the name of every public attribute read from it to ``reads``."""
    class Recording(SimpleNamespace):
        def __getattribute__(self, name):
            if not name.startswith("_"):
                reads.append(name)
            return super().__getattribute__(name)

    return Recording(**fields)


def test_module_surface():
    assert ms.__all__ == ["SecondaryDryingResult", "distributed_marsiblo", "moisture_to_water_activity",
                          "endpoint_from_water_activity"]
    assert ms._R_GAS == 8.314462618 and typing.get_args(ms._SORPTION_MODELS) == ("bet", "gab", "oswin")
    assert ms.LyophilizationInput is LyophilizationInput and ms.PhaseEquilibrium is PhaseEquilibrium
    assert [f.name for f in dataclasses.fields(SecondaryDryingResult)] == [
        "t", "C_b_profile", "T_profile", "mean_moisture", "t_end"]


def test_tridiagonal_solve():
    a, b, c, d = (np.array(v, dtype=float) for v in ([0, -1, -1], [2, 2, 2], [-1, -1, 0], [1, 0, 1]))
    copies = [v.copy() for v in (a, b, c, d)]
    x = ms._tridiagonal_solve(a, b, c, d)
    np.testing.assert_allclose(x, [1.0, 1.0, 1.0], rtol=1e-15)
    for v, w in zip((a, b, c, d), copies):
        np.testing.assert_array_equal(v, w)
    assert ms._tridiagonal_solve([7.0], [4.0], [9.0], [2.0]).tolist() == [0.5]
    with pytest.raises(ValueError, match="one length"):
        ms._tridiagonal_solve(a, b, c[:2], d)
    with pytest.raises(ZeroDivisionError, match="zero pivot in row 0"):
        ms._tridiagonal_solve(a, [0.0, 2, 2], c, d)


def test_tridiagonal_solve_reads_a_sub_diagonal_that_converting_the_others_frees():
    # 5 million equations (40 MB: a buffer of its own mapping), diagonally
    # dominant with the solution 1; converting b shrinks the caller's a.
    n = 5_000_000
    a, c = np.full(n, -1.0), np.full(n, -1.0)
    d = np.full(n, 2.0)
    d[0] = d[-1] = 3.0
    expected = ms._tridiagonal_solve(a, np.full(n, 4.0), c, d)
    b = np.full(n, 4.0, dtype=object)
    b[n // 2] = Converting(4.0, lambda: a.resize(1, refcheck=False))
    np.testing.assert_array_equal(ms._tridiagonal_solve(a, b, c, d), expected)
    assert a.size == 1


def test_pure_desorption():
    res = distributed_marsiblo(cake(), 0.0, -10.0)
    assert isinstance(res, SecondaryDryingResult)
    assert len(res.t) == 265 and res.t_end == 15900.0 and type(res.t_end) is float
    assert res.C_b_profile.shape == res.T_profile.shape == (265, 20)
    assert res.C_b_profile[0, 0] == pytest.approx(0.05 / 1.006, rel=1e-12)
    assert res.mean_moisture[0] == pytest.approx(0.04839385, abs=5e-9)
    assert res.mean_moisture[-1] == pytest.approx(0.0099752, abs=5e-8)
    assert np.all(res.C_b_profile[:, -1] == 0.0)
    np.testing.assert_array_equal(res.C_b_profile[:, 0], res.C_b_profile[:, 1])
    x = np.linspace(0.0, 0.01, 20)
    np.testing.assert_array_equal(res.mean_moisture, np.trapezoid(res.C_b_profile, x, axis=1) / 0.01)
    np.testing.assert_array_equal(res.t, 60.0 * np.arange(1, 266))


@pytest.mark.parametrize("D, dt", [(1e-10, 60.0), (1e-8, 0.5 * (0.01 / 19) ** 2 / 1e-8), (1e-7, 5.0), (0.0, 60.0)])
def test_time_step_rule(D, dt):
    res = distributed_marsiblo(cake(effective_diffusivity=D, target_residual_moisture=0.06), 100.0, 20.0)
    assert len(res.t) == 1 and res.t[0] == 100.0 + dt and res.t_end == 100.0 + dt
    assert dt == pytest.approx({1e-8: 13.8504}.get(D, dt), abs=1e-4)


def test_default_height_and_node_count():
    res = distributed_marsiblo(cake(fill_height=None, target_residual_moisture=0.06), 0.0, 20.0, n_nodes=5.9)
    assert res.C_b_profile.shape == (1, 5) and res.t[0] == 60.0  # 0.01 m on 5 nodes, D = 0
    assert distributed_marsiblo(cake(initial_bound_water=0.0, target_residual_moisture=0.0), 0.0, 20.0).t.size == 1


def test_endpoint_never_met_runs_to_the_horizon():
    res = distributed_marsiblo(cake(desorption_A=0.0), 0.0, 20.0)
    assert len(res.t) == 4320 and res.t_end == 259200.0
    np.testing.assert_allclose(res.T_profile, 20.0, rtol=0, atol=1e-9)  # no desorption heat, shelf at 20 °C
    assert np.all(res.C_b_profile[:, :-1] == 0.05)


def test_shelf_temperature_is_the_first_profile_entry():
    res = distributed_marsiblo(cake(desorption_A=0.0, shelf_temperature_profile=[(0, -10), (3600, 20)]), 0.0, 5.0)
    assert res.T_profile[-1].max() < -9.0 and res.T_profile.max() <= 5.0


def test_desorption_cools_the_cake_and_warmer_shelves_dry_faster():
    warm = distributed_marsiblo(cake(desorption_Ea=22200.0, desorption_A=0.7747,
                                     shelf_temperature_profile=[(0.0, 40.0)]), 0.0, 40.0)
    cool = distributed_marsiblo(cake(desorption_Ea=22200.0, desorption_A=0.7747,
                                     shelf_temperature_profile=[(0.0, 20.0)]), 0.0, 20.0)
    assert warm.t_end < cool.t_end and warm.T_profile[0].min() < 40.0


def test_water_activity_endpoint(monkeypatch):
    spy = Spy(wraps=ms.moisture_to_water_activity)
    monkeypatch.setattr(ms, "moisture_to_water_activity", spy)
    res = distributed_marsiblo(cake(endpoint_mode="water_activity", target_water_activity=0.05), 0.0, 20.0)
    assert len(spy.calls) == len(res.t) > 1
    for (args, kwargs), mean, temps in zip(spy.calls, res.mean_moisture, res.T_profile):
        assert args == (mean, GAB, "gab", float(np.mean(temps))) and kwargs == {}
    a_w = [moisture_to_water_activity(m, GAB) for m in res.mean_moisture]
    assert a_w[-1] <= 0.05 < a_w[-2]


def test_input_is_read_again_at_every_step():
    reads = []
    res = distributed_marsiblo(recording(reads, **vars(cake())), 0.0, 20.0)
    steps = len(res.t)
    for name in ("desorption_A", "desorption_Ea", "shelf_temperature_profile", "h_shelf", "h_top", "endpoint_mode"):
        assert reads.count(name) == steps, name
    assert reads.count("initial_bound_water") == steps + 2  # set-up twice, then every endpoint test
    assert reads.count("effective_diffusivity") == 1 and reads.count("fill_height") == 1


def test_one_step_reads_the_input_in_the_order_of_the_scheme(monkeypatch):
    # Rates, moisture solve, then the shelf and the two coefficients, heat
    # solve, then the endpoint: a replaced solver sees the input at each stage.
    events = []
    real = ms._tridiagonal_solve
    monkeypatch.setattr(ms, "_tridiagonal_solve", lambda *abcd: events.append("solve") or real(*abcd))
    res = distributed_marsiblo(recording(events, **vars(cake(target_residual_moisture=0.06))), 0.0, 20.0)
    assert len(res.t) == 1
    assert events[events.index("desorption_A"):] == [
        "desorption_A", "desorption_Ea", "solve", "shelf_temperature_profile", "h_shelf", "h_top", "solve",
        "endpoint_mode", "initial_bound_water"]


def test_set_up_and_water_activity_endpoint_read_the_input_in_expression_order(monkeypatch):
    reads = []
    monkeypatch.setattr(ms, "moisture_to_water_activity", lambda *args: 0.0)
    distributed_marsiblo(recording(reads, **vars(cake(endpoint_mode="water_activity"))), 0.0, 20.0)
    set_up = [name for name in reads if name.startswith(("dried_layer", "desorption_enthalpy", "target_residual",
                                                         "initial_bound"))][:7]
    assert set_up == ["dried_layer_thermal_conductivity", "dried_layer_porosity", "dried_layer_solid_density",
                      "dried_layer_specific_heat", "desorption_enthalpy", "target_residual_moisture",
                      "initial_bound_water"]
    assert reads[reads.index("endpoint_mode"):] == ["endpoint_mode", "sorption_params", "sorption_model",
                                                    "target_water_activity"]


def test_replaced_solver_is_used(monkeypatch):
    solver = Spy(wraps=ms._tridiagonal_solve)
    monkeypatch.setattr(ms, "_tridiagonal_solve", solver)
    res = distributed_marsiblo(cake(), 0.0, -10.0)
    assert len(solver.calls) == 2 * len(res.t)
    monkeypatch.undo()
    np.testing.assert_array_equal(res.C_b_profile, distributed_marsiblo(cake(), 0.0, -10.0).C_b_profile)


@pytest.mark.parametrize("t0", [math.inf, math.nan, -math.inf])
def test_non_finite_start_takes_no_step(t0):
    res = distributed_marsiblo(cake(), t0, 20.0)
    assert res.C_b_profile.shape == (0, 20) and res.T_profile.shape == (0, 20)
    assert res.t.size == 0 and res.mean_moisture.size == 0 and res.mean_moisture.dtype == np.float64
    assert res.t_end == t0 or (math.isnan(res.t_end) and math.isnan(t0))


@pytest.mark.parametrize("fields, n_nodes, t0, error, message", [
    (dict(effective_diffusivity=-1e-9), 4, 0.0, ValueError, "Effective diffusivity must be >= 0 m²/s; got -1e-09."),
    ({}, 4, 0.0, ValueError, "n_nodes must be >= 5; got 4."),
    ({}, 4.9, 0.0, ValueError, "n_nodes must be >= 5; got 4."),
    ({}, "20", 0.0, TypeError, "n_nodes must be a number; got str."),
    (dict(dried_layer_porosity=1.0), 20, 0.0, ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
    (dict(fill_height=0.0), 20, 0.0, ValueError, "Fill height must be a finite value > 0 m; got 0.0 m."),
    (dict(fill_height=-0.01), 20, 0.0, ValueError, "Fill height must be a finite value > 0 m; got -0.01 m."),
    (dict(fill_height=math.nan), 20, 0.0, ValueError, "Fill height must be a finite value > 0 m; got nan m."),
    (dict(effective_diffusivity=math.nan), 20, 0.0, ValueError, "Effective diffusivity must be finite; got nan m²/s."),
    ({}, 20, 1e18, ValueError, "Time step of 60.0 s is lost in the clock at t_primary_end = 1e+18 s"),
    ({}, 20, -1e18, ValueError, "Time step of 60.0 s is lost in the clock"),
    (dict(effective_diffusivity=1e-7), 20, 1e17, ValueError, "Time step of 5.0 s is lost in the clock"),
    (dict(h_shelf=math.nan), 20, 0.0, ValueError, "Secondary drying produced a non-finite temperature (nan)"),
])
def test_checks(fields, n_nodes, t0, error, message):
    with pytest.raises(error) as err:
        distributed_marsiblo(cake(**fields), t0, 20.0, n_nodes)
    assert str(err.value).startswith(message)


@pytest.mark.parametrize("call, message", [
    (lambda: distributed_marsiblo(cake(), 0.0, -1000), "Cake start temperature must be above -273.16 °C; got -1000.0 °C."),
    (lambda: distributed_marsiblo(cake(), 0.0, -273.16), "Cake start temperature must be above -273.16 °C; got"),
    (lambda: distributed_marsiblo(cake(shelf_temperature_profile=[(0.0, -300.0)]), 0.0, 20.0),
     "Shelf temperature must be above -273.16 °C; got -300.0 °C."),
    # A desorption heat far beyond any cake's cools it below absolute zero in one step.
    (lambda: distributed_marsiblo(cake(desorption_enthalpy=-1e13), 0.0, 20.0),
     "Secondary drying produced a temperature at or below -273.16 °C"),
    (lambda: moisture_to_water_activity(0.03, GAB, "gab", -500),
     "Temperature must be above -273.16 °C; got -500.0 °C."),
    (lambda: endpoint_from_water_activity(SimpleNamespace(t=[1.0], mean_moisture=[0.1]), 0.5, GAB, "gab", -300),
     "Temperature must be above -273.16 °C; got -300.0 °C."),
])
def test_temperatures_at_or_below_absolute_zero_are_refused(call, message):
    with pytest.raises(ValueError) as err:
        call()
    assert str(err.value).startswith(message)


def test_histories_grow_with_the_run():
    # A million nodes step at 5 s: room for every step to the 72 h horizon
    # would be 415 GB per profile history, but this run ends after one step.
    res = distributed_marsiblo(cake(target_residual_moisture=0.06), 0.0, 20.0, n_nodes=1_000_000)
    assert res.C_b_profile.shape == res.T_profile.shape == (1, 1_000_000) and res.t.tolist() == [5.0]


def test_memory_too_small_for_the_cake_is_a_sized_memory_error():
    out = run_with_failing_allocations(
        "from types import SimpleNamespace as N\n"
        "from pelorand.suites.pharma.lyophilization.marsiblo import distributed_marsiblo\n"
        "inp = N(effective_diffusivity=0.0, fill_height=0.01, dried_layer_thermal_conductivity=0.03,\n"
        "        dried_layer_porosity=0.9, dried_layer_solid_density=1587.0, dried_layer_specific_heat=1243.0,\n"
        "        desorption_enthalpy=-1e8, initial_bound_water=0.05, target_residual_moisture=0.01)\n"
        "try:\n"
        "    distributed_marsiblo(inp, 0.0, 20.0, n_nodes=10**15)\n"
        "except MemoryError as e:\n"
        "    print(e)\n")
    assert out == ("Not enough memory for the working arrays of a cake of 1000000000000000 nodes: "
                   "15000000000000000 values (120000000.0 GB).")


def test_water_activity_mode_needs_sorption_types():
    with pytest.raises(TypeError, match="params must be a dict"):
        distributed_marsiblo(cake(endpoint_mode="water_activity", sorption_params=[1, 2]), 0.0, 20.0)


def test_default_input_dries_in_hours():
    inp = LyophilizationInput(shelf_temperature_profile=[(0.0, 30.0)])
    res = distributed_marsiblo(inp, 36000.0, -20.0)
    assert 1.0 < (res.t_end - 36000.0) / 3600.0 < 24.0 and res.mean_moisture[-1] <= inp.target_residual_moisture


# ---------------------------------------------------------- water activity

def test_moisture_to_water_activity_passes_model_before_params(monkeypatch):
    service = Spy(returns=np.float64(0.25))
    monkeypatch.setattr(ms.PhaseEquilibrium, "water_activity_sorption", service)
    value = moisture_to_water_activity(0.03, {"A": 1}, "langmuir", 30)
    assert value == 0.25 and type(value) is float
    assert service.calls == [((0.03, "langmuir", {"A": 1}, 30.0), {})]


def test_moisture_to_water_activity_types():
    assert moisture_to_water_activity(0.0273, GAB) == pytest.approx(0.1, abs=1e-3)
    with pytest.raises(TypeError):
        moisture_to_water_activity(0.03, [("m0", 0.05)])
    with pytest.raises(TypeError):
        moisture_to_water_activity(0.03, GAB, 3)
    with pytest.raises(ValueError, match="Unknown sorption model"):
        moisture_to_water_activity(0.03, GAB, "langmuir")


@pytest.mark.parametrize("target, shown", [(0, "0.0"), (1, "1.0"), (math.nan, "nan")])
def test_endpoint_target_checks(target, shown):
    with pytest.raises(ValueError) as err:
        endpoint_from_water_activity(None, target, GAB)  # before anything of the result is read
    assert str(err.value) == f"a_w_target must be in (0, 1); got {shown}."


def test_endpoint_search(monkeypatch):
    result = SimpleNamespace(t=np.array([10.0, 20.0, 30.0, 40.0]), mean_moisture=np.array([0.08, 0.03, 0.01, 0.005]))
    spy = Spy(wraps=ms.moisture_to_water_activity)
    monkeypatch.setattr(ms, "moisture_to_water_activity", spy)
    a_w = [moisture_to_water_activity(m, GAB) for m in result.mean_moisture]
    assert endpoint_from_water_activity(result, (a_w[1] + a_w[2]) / 2, GAB) == 30.0
    assert len(spy.calls) == 3 and spy.calls[0] == ((0.08, GAB, "gab", 25.0), {})
    assert endpoint_from_water_activity(result, a_w[3] / 2, GAB) == 40.0
    short = SimpleNamespace(t=result.t, mean_moisture=result.mean_moisture[:2])
    assert endpoint_from_water_activity(short, a_w[3] / 2, GAB) == 40.0
    assert endpoint_from_water_activity(SimpleNamespace(t=np.array([])), 0.5, GAB) == 0.0
    assert type(endpoint_from_water_activity(result, 0.9, GAB)) is float


def test_endpoint_search_reads_a_result_a_replaced_activity_cannot_free(monkeypatch):
    # 5 million rows (40 MB each: buffers of their own mappings), shrunk by the
    # replaced water activity on its first call while they are being walked.
    times = np.arange(1.0, 5_000_001.0)
    means = np.linspace(0.08, 0.01, times.size).copy()
    original = means.copy()
    seen = []

    def activity(m, params, model, temperature):
        if not seen:
            times.resize(1, refcheck=False)
            means.resize(1, refcheck=False)
        seen.append(m)
        return 0.0 if len(seen) == 2000 else 0.9

    monkeypatch.setattr(ms, "moisture_to_water_activity", activity)
    assert endpoint_from_water_activity(SimpleNamespace(t=times, mean_moisture=means), 0.5, GAB) == 2000.0
    assert seen == original[:2000].tolist()


def _thomas(a, b, c, d):
    bp, cp, dp = b.copy(), c.copy(), d.copy()
    for i in range(1, len(d)):
        w = a[i] / bp[i - 1]
        bp[i] = bp[i] - w * cp[i - 1]
        dp[i] = dp[i] - w * dp[i - 1]
    x = np.zeros(len(d))
    x[-1] = dp[-1] / bp[-1]
    for i in range(len(d) - 2, -1, -1):
        x[i] = (dp[i] - cp[i] * x[i + 1]) / bp[i]
    return x


def _reference_run(inp, t0, T0, n):
    """The scheme written out with NumPy, step by step."""
    D, L, k = inp.effective_diffusivity, inp.fill_height, inp.dried_layer_thermal_conductivity
    rho_cp = (1.0 - inp.dried_layer_porosity) * inp.dried_layer_solid_density * inp.dried_layer_specific_heat
    scale = inp.desorption_enthalpy / rho_cp
    x = np.linspace(0.0, L, n)
    dx = x[1] - x[0]
    dt = max(5.0, min(60.0, 0.5 * dx**2 / max(D, 1e-12)))
    C, T, t, rows = np.full(n, inp.initial_bound_water), np.full(n, T0), t0, []
    while t < t0 + 259200.0:
        kd = inp.desorption_A * np.exp(-inp.desorption_Ea / (8.314462618 * (T + 273.16)))
        r = D * dt / dx**2
        a, b, c, d = np.full(n, -r), 1 + 2 * r + dt * kd, np.full(n, -r), C.copy()
        a[0], b[0] = 0.0, 1 + r + dt * kd[0]
        a[-1], b[-1], c[-1], d[-1] = 0.0, 1.0, 0.0, 0.0
        C_new = _thomas(a, b, c, d)
        r_t = k * dt / (rho_cp * dx**2)
        ts = float(inp.shelf_temperature_profile[0][1])
        bi, bt = inp.h_shelf * dx / max(k, 1e-9), inp.h_top * dx / max(k, 1e-9)
        s = scale * dt * kd * C_new
        a, b, c, d = np.full(n, -r_t), np.full(n, 1 + 2 * r_t), np.full(n, -r_t), T + s
        a[0], b[0], c[0], d[0] = 0.0, 1 + 2 * r_t * (1 + bi), -2 * r_t, T[0] + s[0] + 2 * r_t * bi * ts
        a[-1], b[-1], c[-1], d[-1] = -r_t, 1 + r_t * (1 + bt), 0.0, T[-1] + s[-1] + r_t * bt * ts
        T_new = _thomas(a, b, c, d)
        t = t + dt
        C, T = np.maximum(C_new, 0.0), T_new
        rows.append((t, C.copy(), T.copy()))
        if np.trapezoid(C, x) / L <= inp.target_residual_moisture / inp.initial_bound_water * inp.initial_bound_water:
            break
    return rows


def test_scheme_matches_a_numpy_evaluation_to_the_last_bit():
    inp = cake(effective_diffusivity=2e-9, desorption_Ea=22200.0, desorption_A=0.7747, fill_height=0.008,
               shelf_temperature_profile=[(0.0, 35.0)])
    res = distributed_marsiblo(inp, 1000.0, -15.0, n_nodes=12)
    rows = _reference_run(inp, 1000.0, -15.0, 12)
    assert len(rows) == len(res.t) > 100
    np.testing.assert_array_equal(res.t, [r[0] for r in rows])
    np.testing.assert_array_equal(res.C_b_profile, np.array([r[1] for r in rows]))
    np.testing.assert_array_equal(res.T_profile, np.array([r[2] for r in rows]))
