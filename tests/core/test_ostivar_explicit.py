"""Conduction solver: construction, the solve driver and the explicit scheme."""
import logging
import math

import numpy as np
import pytest
import scipy.sparse as sp

import pelorand.core.ostivar as ost
from fakes.conduction import Recorder, slab_dirichlet
from fakes.interpreter import FLOAT_DIVISION_BY_ZERO
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC
from pelorand.core.ostivar import HeatTransferSolver, MaterialProperty, StabilityError

WATERLIKE = (1.0, 1000.0, 1000.0)  # α = 1e-6 m²/s


def solver(shape="slab", L=0.01, N=11, mat=WATERLIKE, method="explicit"):
    return HeatTransferSolver(Geometry(shape, L, N), MaterialProperty(*mat), method)


def test_construction_reads_the_grid_once_in_order():
    calls = []

    class Grid(Geometry):
        def node_spacing(self):
            calls.append("node_spacing")
            return super().node_spacing()

        def radial_grid(self):
            calls.append("radial_grid")
            return super().radial_grid()

        def laplacian_matrix(self):
            calls.append("laplacian_matrix")
            return Geometry("slab", 0.01, 11).laplacian_matrix().tolil()  # any sparse format

    g, m = Grid("slab", 0.01, 11), MaterialProperty(*WATERLIKE)
    s = HeatTransferSolver(g, m, adaptive_dt=[1])
    assert calls == ["node_spacing", "radial_grid", "laplacian_matrix"]
    assert list(vars(s)) == ["_geo", "_mat", "method", "adaptive_dt", "_N", "_dr", "_r", "_A", "_I",
                             "_warned_biot_high", "_warned_biot_low", "_theta_cache"]
    assert s.geometry is g and s.material is m and s.method == "crank_nicolson" and s.adaptive_dt is True
    assert s._theta_cache == {} and sp.isspmatrix_csr(s._I) and s._I.shape == (11, 11)
    with pytest.raises(AttributeError):
        s.geometry = g


@pytest.mark.parametrize(
    "grid, message",
    [
        (dict(n_nodes=1), "n_nodes must be >= 2, got 1"),
        (dict(dr=0.0), "node spacing dr must be a finite number > 0, got 0.0"),
        (dict(A=sp.eye(10)), "Laplacian matrix must be 11×11 (n_nodes × n_nodes), got shape (10, 10)"),
    ],
)
def test_grids_the_schemes_cannot_use(grid, message):
    class Grid:
        n_nodes = grid.get("n_nodes", 11)

        def node_spacing(self):
            return grid.get("dr", 0.001)

        def radial_grid(self):
            return None

        def laplacian_matrix(self):
            return grid.get("A", sp.eye(11))

    with pytest.raises(ValueError) as err:
        HeatTransferSolver(Grid(), MaterialProperty(*WATERLIKE))
    assert str(err.value) == message


@pytest.mark.parametrize(
    "t_span, dt, T, message",
    [
        ((5, 5), 0.0, np.zeros(10), "t_span must have tf > t0, got (5.0, 5.0)"),
        ((0, 1), 0, np.zeros(10), "dt must be > 0, got 0.0"),
        ((0, 1), -1, np.zeros(10), "dt must be > 0, got -1.0"),
        ((0, 1), 0.1, np.zeros(10), "T_initial length (10) must match n_nodes (11)"),
        ((0, 1, 2), 0.1, np.zeros(11), "t_span must be a pair (t0, tf), got (0, 1, 2)"),
    ],
)
def test_solve_checks_in_order(t_span, dt, T, message):
    with pytest.raises(ValueError) as err:
        solver().solve(T, BC("dirichlet", 0.0), t_span, dt)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "shape, L, N, mat, dt, message",
    [
        ("slab", 0.01, 11, WATERLIKE, 1.0,
         "CFL condition violated: Fo = 1.0000 > 0.5 (α = 1.00e-06 m²/s, Δr = 1.00e-03 m, Δt = 1.00 s). "
         "Use an implicit method or reduce dt below 0.500 s."),
        ("cylinder", 0.02, 11, (0.14, 1000.0, 1000.0), 10,
         "CFL condition violated: Fo = 0.3500 > 0.25 (α = 1.40e-07 m²/s, Δr = 2.00e-03 m, Δt = 10.00 s). "
         "Use an implicit method or reduce dt below 7.143 s."),
    ],
)
def test_stability_limit(shape, L, N, mat, dt, message):
    s = solver(shape, L, N, mat)
    with pytest.raises(StabilityError) as err:
        s.solve(np.full(N, 20.0), BC("dirichlet", 0.0), (0, 100), dt)
    assert str(err.value) == message


def test_fourier_number_at_the_limit_runs():
    sol = solver().solve(np.zeros(11), BC("dirichlet", 0.0), (0, 1.0), 0.5)
    assert sol.n_steps == 2


def biot_records(caplog, runs):
    caplog.set_level(logging.INFO, logger="pelorand.core.ostivar")
    for s, bc in runs:
        s.solve(np.full(s._N, 20.0), bc, (0, 1.0), 0.1)
    return [(r.levelname, r.getMessage(), r.args) for r in caplog.records if r.name == "pelorand.core.ostivar"]


def test_biot_advisory_low_once_per_solver(caplog):
    mat = (50.0, 8000.0, 500.0)
    a, b = solver(L=0.05, mat=mat), solver(L=0.05, mat=mat)
    bc = BC("convection", 10, 20.0)
    records = biot_records(caplog, [(a, bc), (a, bc), (b, bc)])
    msg = "Biot number = 0.010 < 0.1: lumped capacitance assumption may be sufficient; consider a simpler model."
    assert [r[:2] for r in records] == [("INFO", msg)] * 2
    assert records[0][2] == (pytest.approx(0.01),)


@pytest.mark.parametrize(
    "h, L, k, expected",
    [
        (1000.0, 0.1, 0.5, [("WARNING", "Biot number = 200.0 > 40: surface temperature will closely follow the "
                                        "medium temperature; internal resistance dominates.")]),
        (400.0, 0.1, 1.0, []),  # Bi exactly 40
        (1.0, 0.1, 1.0, []),  # Bi exactly 0.1
    ],
)
def test_biot_advisory_thresholds(caplog, h, L, k, expected):
    s = solver(L=L, N=11, mat=(k, 1000.0, 1000.0), method="implicit")
    s._solve_implicit = lambda *args: None  # only the driver is under test here
    records = biot_records(caplog, [(s, BC("convection", h, 20.0))] * 2)
    assert [r[:2] for r in records] == expected


def test_unknown_method_after_the_advisory(caplog):
    s = solver(L=0.05, mat=(50.0, 8000.0, 500.0), method="leapfrog")
    caplog.set_level(logging.INFO, logger="pelorand.core.ostivar")
    with pytest.raises(KeyError) as err:
        s.solve(np.zeros(11), BC("convection", 10.0, 20.0), (0, 1), 0.1)
    assert err.value.args == ("leapfrog",) and s._warned_biot_low is True and len(caplog.records) == 1


def test_time_grid_histories_and_callback():
    s = solver()
    T0 = np.full(11, 20.0)
    rec = Recorder()
    sol = s.solve(T0, BC("dirichlet", 100), (0, 10), 0.3, callback=rec)
    assert sol.n_steps == 34 and type(sol.n_steps) is int and sol.method == "explicit"
    assert sol.convergence_info == {} and np.array_equal(T0, np.full(11, 20.0))
    assert len(sol.t) == 35 and sol.t[0] == 0.0 and sol.t[-1] == 10.0
    assert rec.times == [sol.t[k] + 10 / 34 for k in range(34)]
    assert sol.T_history.shape == (35, 2)
    assert np.array_equal(sol.T_history[:, 0], sol.T_center) and np.array_equal(sol.T_history[:, 1], sol.T_surface)
    assert sol.T_surface[0] == 20.0 and np.all(sol.T_surface[1:] == 100.0)
    assert all(a is not b for a, b in zip(rec.arrays, rec.arrays[1:])) and rec.arrays[-1] is sol.T_final
    assert np.array_equal(sol.T_center[1:], [a[0] for a in rec.arrays])
    assert all(a[0] == a[1] for a in rec.arrays)


def test_callback_writes_change_the_next_step():
    def freeze_surface(t, T):
        T[:] = 50.0

    sol = solver().solve(np.zeros(11), BC("neumann", 0.0), (0, 1.0), 0.25, callback=freeze_surface)
    # histories are taken before the callback; later steps start from its 50 °C
    assert sol.T_center.tolist() == [0.0, 0.0, 50.0, 50.0, 50.0] and np.all(sol.T_final == 50.0)


def test_neumann_rule_uses_the_start_of_step_profile():
    seen = []
    s = solver()
    T0 = np.linspace(10.0, 30.0, 11)
    s.solve(T0, BC("neumann", 0.0), (0, 1.0), 0.25, callback=lambda t, T: seen.append(T.copy()))
    assert seen[0][-1] == T0[-2] and seen[1][-1] == seen[0][-2]
    q = 500.0
    sol = s.solve(T0, BC("neumann", q), (0, 0.25), 0.25)
    assert sol.T_final[-1] == T0[-2] - q * 0.001 / 1.0


def test_convection_rule_and_ambient_times():
    s = solver(L=0.1)  # Δr = 0.01
    T = np.full(11, 100.0)
    assert s._apply_bc_explicit(T, BC("convection", 100.0, 0.0), 5.0, 1.0) == 50.0
    times = []

    def ambient(t):
        times.append(t)
        return 100.0

    sol = s.solve(T, BC("convection", 100.0, ambient), (0, 10), 3)
    assert times == [2.5, 5.0, 7.5, 10.0] and np.all(sol.T_final == 100.0)  # uniform at ambient stays uniform
    bc = BC("convection", 100.0, 0.0)
    bc.T_inf = None
    with pytest.raises(ValueError, match=r"^Convection BC requires T_inf \(ambient temperature\)$"):
        s._apply_bc_explicit(T, bc, 0.0, 1.0)


def test_unknown_surface_type_fails_in_the_first_step():
    rec = Recorder()
    with pytest.raises(ValueError, match="^Unknown BC type: symmetry$"):
        solver().solve(np.zeros(11), BC("symmetry", 0.0), (0, 1.0), 0.25, callback=rec)
    assert rec.times == []


def test_properties_once_per_step_at_the_mean_temperature():
    calls = []

    def k(T):
        calls.append(("k", T))
        return 1.0

    def cp(T):
        calls.append(("cp", T))
        return 1000.0

    s = HeatTransferSolver(Geometry("slab", 0.01, 11), MaterialProperty(k, 1000.0, cp), "explicit")
    T0 = np.arange(11.0)
    s._solve_explicit(T0, BC("dirichlet", 5.0), 0.0, 0.5, 0.25, None)
    assert calls[:2] == [("k", 5.0), ("cp", 5.0)] and len(calls) == 4 and type(calls[0][1]) is float


def test_property_values_that_would_break_the_run():
    s = HeatTransferSolver(Geometry("slab", 0.01, 11), MaterialProperty(lambda T: -T, 1000.0, 1000.0), "explicit")
    with pytest.raises(ValueError, match=r"^Thermal conductivity k must be > 0, got -20.0 at T = 20.0 °C$"):
        s._solve_explicit(np.full(11, 20.0), BC("dirichlet", 0.0), 0.0, 1.0, 0.25, None)


def test_overrides_are_called():
    class Logged(HeatTransferSolver):
        def _apply_bc_explicit(self, T, bc, t, k_surface):
            self.seen = (T.copy(), t, k_surface)
            return -1.0

    class Doubled(MaterialProperty):
        def get_k(self, T):
            return 2.0

    s = Logged(Geometry("slab", 0.01, 11), Doubled(*WATERLIKE), "explicit")
    T0 = np.full(11, 3.0)
    sol = s.solve(T0, BC("dirichlet", 0.0), (0, 0.25), 0.25)
    assert sol.T_final[-1] == -1.0 and s.seen[1:] == (0.25, 2.0) and np.array_equal(s.seen[0], T0)


def test_explicit_slab_converges_to_the_fourier_solution():
    L, alpha, t_end = 0.02, 1e-6, 60.0
    errors = []
    for N in (11, 21, 41):
        g = Geometry("slab", L, N)
        s = HeatTransferSolver(g, MaterialProperty(*WATERLIKE), "explicit")
        sol = s.solve(np.zeros(N), BC("dirichlet", 100.0), (0, t_end), 0.4 * g.node_spacing() ** 2 / alpha)
        exact = slab_dirichlet(g.radial_grid(), t_end, L, alpha, 0.0, 100.0)
        errors.append(np.abs(sol.T_final - exact).max())
    assert errors[0] < 3.0 and errors[1] < 0.6 * errors[0] and errors[2] < 0.6 * errors[1]


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((np.zeros(10), 0.0, 1.0, 0.1), ValueError, "T0 length (10) must match n_nodes (11)"),
        ((np.zeros((11, 1)), 0.0, 1.0, 0.1), ValueError,
         "T0 must be a one-dimensional array of 11 temperatures, got 2 dimensions"),
        ((np.zeros(11), 0.0, 1.0, 0.0), ZeroDivisionError, FLOAT_DIVISION_BY_ZERO),
        ((np.zeros(11), 0.0, 1.0, -0.5), ValueError, "dt must be > 0, got -0.5"),
        ((np.zeros(11), 1.0, 1.0, 0.1), ValueError, "t_span must have tf > t0, got (1.0, 1.0)"),
        ((np.zeros(11), 0.0, math.inf, 0.1), OverflowError, "cannot convert float infinity to integer"),
        ((np.zeros(11), 0.0, math.nan, 0.1), ValueError, "cannot convert float NaN to integer"),
    ],
)
def test_direct_calls_are_guarded(args, error, message):
    T0, t0, tf, dt = args
    with pytest.raises(error) as err:
        solver()._solve_explicit(T0, BC("dirichlet", 0.0), t0, tf, dt, None)
    assert str(err.value) == message


def test_reassigned_grid_data_is_checked():
    s = solver()
    s._N = 1
    with pytest.raises(ValueError, match="^n_nodes must be >= 2, got 1$"):
        s._solve_explicit(np.zeros(1), BC("dirichlet", 0.0), 0.0, 1.0, 0.5, None)
    s._N = 5  # the Laplacian no longer matches
    with pytest.raises(ValueError, match="Laplacian matrix must be 5×5"):
        s._apply_bc_explicit(np.zeros(5), BC("dirichlet", 0.0), 0.0, 1.0)
