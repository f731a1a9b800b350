"""Conduction solver: implicit and Crank-Nicolson schemes with cached factors."""
import math

import numpy as np
import pytest
import scipy.sparse as sp

from fakes.conduction import Recorder
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC
from pelorand.core.ostivar import HeatTransferSolver, MaterialProperty


def solver(method="implicit", k=1.0, N=11, L=0.01):
    return HeatTransferSolver(Geometry("slab", L, N), MaterialProperty(k, 1000.0, 1000.0), method)


def test_cache_entries_and_keys():
    s = solver()
    bc = BC("convection", 10, 20)
    a = s.solve(np.zeros(11), bc, (0, 10), 3)
    b = s.solve(np.zeros(11), bc, (0, 10), 3)
    assert np.array_equal(a.T_final, b.T_final) and len(s._theta_cache) == 1
    assert list(s._theta_cache) == [(1.0, 2.5, "convection", 10.0, 20.0, 1.0, 1000.0, 1000.0)]
    rhs_mat, lu, bc_rhs = s._theta_cache[(1.0, 2.5, "convection", 10.0, 20.0, 1.0, 1000.0, 1000.0)]
    assert rhs_mat.shape == lu.shape == (11, 11) and bc_rhs == 10 * 20 / (1.0 / 0.001 + 10)
    s.method = "crank_nicolson"
    s.solve(np.zeros(11), bc, (0, 10), 3)
    assert len(s._theta_cache) == 2
    assert a.method == "implicit" and a.convergence_info == {} and a.n_steps == 4
    assert a.T_history.shape == (5, 11) and not a.T_history.any()


@pytest.mark.parametrize(
    "material, bc",
    [
        ((lambda T: 1.0, 1000.0, 1000.0), BC("dirichlet", 50.0)),
        ((1.0, 1000.0, lambda T: 1000.0), BC("dirichlet", 50.0)),
        ((1.0, 1000.0, 1000.0), BC("convection", 10.0, lambda t: 20.0)),
        ((1.0, 1000.0, 1000.0), BC("dirichlet", np.float32(50.0))),
    ],
)
def test_per_step_path_leaves_the_cache_empty(material, bc):
    s = HeatTransferSolver(Geometry("slab", 0.01, 11), MaterialProperty(*material), "implicit")
    s.solve(np.zeros(11), bc, (0, 10), 3)
    assert s._theta_cache == {}


def test_changed_material_is_seen_by_later_solves():
    s = solver()
    bc = BC("dirichlet", 100.0)
    first = s.solve(np.zeros(11), bc, (0, 10), 2).T_final
    s.material.k = 2.0
    second = s.solve(np.zeros(11), bc, (0, 10), 2).T_final
    fresh = solver(k=2.0).solve(np.zeros(11), bc, (0, 10), 2).T_final
    assert len(s._theta_cache) == 2 and np.array_equal(second, fresh) and not np.array_equal(first, second)


@pytest.mark.parametrize("k", [1.0, lambda T: 1.0])  # cached and per-step paths
@pytest.mark.parametrize("method", ["implicit", "crank_nicolson"])
def test_surface_rows(k, method):
    s = solver(method, k)
    T0 = np.linspace(0.0, 30.0, 11)
    rec = Recorder()
    s.solve(T0, BC("neumann", 500.0), (0, 10), 2.5, callback=rec)
    for T in rec.arrays:
        assert T[-1] == pytest.approx(T[-2] - 500.0 * 0.001 / 1.0, abs=1e-12) and T[0] == T[1]
    sol = s.solve(T0, BC("dirichlet", True), (0, 10), 2.5)
    assert sol.T_surface.tolist() == [30.0] + [1.0] * 4
    assert np.array_equal(T0, np.linspace(0.0, 30.0, 11))
    rec = Recorder()
    with pytest.raises(ValueError, match="^Unknown BC type: symmetry$"):
        s.solve(T0, BC("symmetry", 0.0), (0, 10), 2.5, callback=rec)
    assert rec.times == []
    assert all(key[2] != "symmetry" for key in s._theta_cache)


def test_convection_without_ambient_and_callable_ambient_times():
    bc = BC("convection", 10.0, 20.0)
    bc.T_inf = None
    for s in (solver(), solver(k=lambda T: 1.0)):
        with pytest.raises(ValueError, match=r"^Convection BC requires T_inf \(ambient temperature\)$"):
            s.solve(np.zeros(11), bc, (0, 10), 3)
    times = []
    solver().solve(np.zeros(11), BC("convection", 10.0, lambda t: times.append(t) or 20.0), (0, 10), 3)
    assert times == [2.5, 5.0, 7.5, 10.0]


def test_apply_bc_theta_on_scipy_matrices():
    s = solver()
    LHS = sp.lil_matrix(np.full((11, 11), 7.0))
    RHS = np.zeros(11)
    out, rhs = s._apply_bc_theta(LHS, RHS, None, BC("convection", 1000.0, 20.0), 0.0, 1.0, None, None)
    assert sp.isspmatrix_csr(out) and rhs is RHS and LHS[10, 10] == 7.0
    row = out.toarray()[10]
    assert row[10] == 1.0 and row[9] == -1000.0 / 2000.0 and not row[:9].any() and (out.toarray()[:10] == 7.0).all()
    assert RHS[10] == 1000.0 * 20.0 / 2000.0
    s._apply_bc_theta(LHS, RHS, None, BC("dirichlet", 4), 0.0, 1.0, None, None)
    assert RHS[10] == 4.0


def test_override_of_apply_bc_theta_is_used():
    class Fixed(HeatTransferSolver):
        def _apply_bc_theta(self, LHS, RHS, T, bc, t, k_surface, dt, theta):
            return super()._apply_bc_theta(LHS, RHS, T, BC("dirichlet", -5.0), t, k_surface, dt, theta)

    s = Fixed(Geometry("slab", 0.01, 11), MaterialProperty(lambda T: 1.0, 1000.0, 1000.0), "implicit")
    assert s.solve(np.zeros(11), BC("dirichlet", 50.0), (0, 10), 5).T_surface[-1] == pytest.approx(-5.0)


def smooth_run(method, n_steps, N=401, L=0.01):
    """First Fourier mode of a plate with a 0 °C surface: a smooth start for order checks."""
    g = Geometry("slab", L, N)
    T0 = 100.0 * np.cos(np.pi * g.radial_grid() / (2 * L))
    return solver(method, N=N, L=L).solve(T0, BC("dirichlet", 0.0), (0, 40.0), 40.0 / n_steps).T_final


@pytest.mark.parametrize("method, order", [("implicit", 1), ("crank_nicolson", 2)])
def test_order_of_convergence_in_time(method, order):
    x = Geometry("slab", 0.01, 401).radial_grid()
    exact = 100.0 * np.cos(np.pi * x / 0.02) * math.exp(-((np.pi / 0.02) ** 2) * 1e-6 * 40.0)
    errors = [np.abs(smooth_run(method, n) - exact).max() for n in (4, 8, 16)]
    rates = [math.log2(errors[i] / errors[i + 1]) for i in range(2)]
    assert all(abs(rate - order) < 0.25 for rate in rates)


def test_implicit_and_crank_nicolson_agree_with_the_series_solution():
    L, N = 0.01, 81
    x = Geometry("slab", L, N).radial_grid()  # coarse grid: the centre rule dominates the error
    exact = 100.0 * np.cos(np.pi * x / (2 * L)) * math.exp(-((np.pi / (2 * L)) ** 2) * 1e-6 * 40.0)
    for method in ("implicit", "crank_nicolson"):
        assert np.abs(smooth_run(method, 400, N=N) - exact).max() < 0.5


@pytest.mark.parametrize(
    "t0, tf, dt, error",
    [(0.0, 1.0, 0.0, ZeroDivisionError), (0.0, 1.0, -1.0, ValueError), (2.0, 1.0, 0.1, ValueError),
     (0.0, math.inf, 0.1, OverflowError), (0.0, 1.0, math.nan, ValueError)],
)
def test_direct_calls_are_guarded(t0, tf, dt, error):
    with pytest.raises(error):
        solver()._solve_theta(np.zeros(11), BC("dirichlet", 0.0), t0, tf, dt, 1.0, "implicit", None)
    with pytest.raises(AttributeError):  # a list has no astype
        solver()._solve_implicit([0.0] * 11, BC("dirichlet", 0.0), 0.0, 1.0, 0.5, None)
    with pytest.raises(ValueError, match=r"^T0 length \(3\) must match n_nodes \(11\)$"):
        solver()._solve_crank_nicolson(np.zeros(3), BC("dirichlet", 0.0), 0.0, 1.0, 0.5, None)
