"""Conduction solver: enthalpy-method phase change."""
from math import erf, exp, pi, sqrt

import numpy as np
import pytest
import scipy.sparse as sp
import scipy.sparse.linalg as spla
from scipy.optimize import brentq

from fakes.conduction import Recorder
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC
from pelorand.core.ostivar import HeatTransferSolver, MaterialProperty


def linear(T):
    return 1000.0 * np.asarray(T)


def solver(N=11, L=0.01, k=1.0, cp=1000.0):
    return HeatTransferSolver(Geometry("slab", L, N), MaterialProperty(k, 1000.0, cp), "explicit")


def test_linear_curve_reproduces_the_implicit_rows():
    s = solver()
    A = Geometry("slab", 0.01, 11).laplacian_matrix()
    T0 = np.linspace(20.0, 0.0, 11)
    sol = s.solve_with_phase_change(T0, BC("convection", 50.0, 80.0), (0, 20), 5.0, linear)
    T = T0.copy()
    for _ in range(4):  # fully implicit, no centre rule, surface row on temperatures
        LHS = (sp.eye(11) - 5.0 * 1e-6 * A).tolil()
        LHS[10, :] = 0.0
        coeff = 1.0 / 0.001
        LHS[10, 10], LHS[10, 9] = 1.0, -coeff / (coeff + 50.0)
        rhs = T.copy()
        rhs[10] = 50.0 * 80.0 / (coeff + 50.0)
        T = spla.spsolve(LHS.tocsr(), rhs)
    assert np.allclose(sol.T_final, T, rtol=0, atol=1e-9)
    assert sol.method == "enthalpy_implicit" and sol.n_steps == 4 and sol.convergence_info["energy_conserved"] is True
    assert np.array_equal(sol.T_history[0], T0) and not sol.T_history[1:].any()
    assert np.array_equal(T0, np.linspace(20.0, 0.0, 11))


def test_fifty_kelvin_limit_on_the_derived_temperature():
    sol = solver().solve_with_phase_change(np.zeros(11), BC("dirichlet", 120.0), (0, 50), 10.0, linear)
    assert sol.T_surface.tolist() == [0.0, 50.0, 100.0, 120.0, 120.0, 120.0]


def test_times_of_ambient_and_callback():
    ambient, rec = [], Recorder()
    bc = BC("convection", 10.0, lambda t: ambient.append(t) or 20.0)
    sol = solver().solve_with_phase_change(np.zeros(11), bc, (0, 10), 3, linear, callback=rec)
    assert ambient == [0.0, 2.5, 5.0, 7.5] and rec.times == [2.5, 5.0, 7.5, 10.0] and rec.arrays[-1] is sol.T_final


def test_curve_is_called_on_arrays_only_and_errors():
    seen = []
    c_nodes = np.linspace(1000.0, 2000.0, 11)  # one heat capacity per node

    def curve(T):
        seen.append((type(T), np.shape(T)))
        return c_nodes * T

    sol = solver().solve_with_phase_change(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 1.0, curve)
    # whole profiles, plus one one-element call per step for the surface
    # temperature, whose first value is taken even when it broadcasts
    assert set(seen) <= {(np.ndarray, (11,)), (np.ndarray, (1,))}
    assert seen.count((np.ndarray, (1,))) == sol.n_steps == 2
    assert np.isclose(curve(sol.T_final)[-1], c_nodes[0] * 5.0, rtol=1e-12)
    rec = Recorder()
    with pytest.raises(ValueError, match="^Unknown BC type: symmetry$"):
        solver().solve_with_phase_change(np.zeros(11), BC("symmetry", 0.0), (0, 2), 1.0, linear, rec)
    assert rec.times == []
    with pytest.raises(ValueError, match="^H_T_curve must increase with temperature"):
        solver().solve_with_phase_change(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 1.0, lambda T: -T)
    with pytest.raises(ZeroDivisionError):
        solver().solve_with_phase_change(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.0, linear)
    with pytest.raises(ValueError, match=r"^T_initial length \(3\) must match n_nodes \(11\)$"):
        solver().solve_with_phase_change(np.zeros(3), BC("dirichlet", 5.0), (0, 2), 1.0, linear)


def test_enthalpy_to_temperature_directly():
    H = np.array([0.0, 5000.0, 1e6, -1e6])
    T = HeatTransferSolver._enthalpy_to_temperature(H, linear, np.zeros(4))
    assert T.tolist() == [0.0, pytest.approx(5.0, abs=1e-12), 50.0, -50.0]
    with pytest.raises(ValueError, match="^H must be finite, got nan at node 1$"):
        HeatTransferSolver._enthalpy_to_temperature(np.array([0.0, np.nan]), linear, np.zeros(2))


def test_melting_slab_against_the_stefan_solution():
    c, latent, mush = 4000.0, 3.34e5, 0.2  # water-like, melting over 0..0.2 °C

    def curve(T):
        return c * T + latent * np.clip(T / mush, 0.0, 1.0)

    g = Geometry("slab", 0.05, 101)
    s = HeatTransferSolver(g, MaterialProperty(0.6, 1000.0, c))
    sol = s.solve_with_phase_change(np.zeros(101), BC("dirichlet", 10.0), (0, 3600), 10.0, curve)
    H = curve(sol.T_final)
    r = g.radial_grid()
    i = np.argmax(H >= latent / 2)  # first node from the centre that is half melted
    front = r[i - 1] + (latent / 2 - H[i - 1]) * (r[i] - r[i - 1]) / (H[i] - H[i - 1])
    stefan = c * 10.0 / latent
    lam = brentq(lambda x: x * exp(x * x) * erf(x) - stefan / sqrt(pi), 1e-6, 5.0)
    exact = 2 * lam * sqrt(0.6 / (1000.0 * c) * 3600)
    assert 0.05 - front == pytest.approx(exact, rel=0.02)
    info = sol.convergence_info
    assert info["energy_conserved"] is True and info["energy_relative_error"] < 1e-9
    assert info["energy_conserved"] == (info["energy_relative_error"] <= info["energy_tolerance"])


@pytest.mark.parametrize("shape", ["slab", "cylinder", "sphere"])
def test_energy_balance_matches_the_heat_supplied_through_the_surface(shape):
    c, latent = 4000.0, 3.34e5

    def curve(T):
        return c * T + latent * np.clip(T / 0.2, 0.0, 1.0)

    g = Geometry(shape, 0.05, 41)
    s = HeatTransferSolver(g, MaterialProperty(0.6, 1000.0, c))
    q_in = 2000.0  # W/m² into the body (a Neumann value is positive outward)
    sol = s.solve_with_phase_change(np.zeros(41), BC("neumann", -q_in), (0, 600), 10.0, curve)
    info = sol.convergence_info
    assert info["energy_conserved"] is True
    # per unit of the rⁿ area measure at the surface face
    face = (0.05 - 0.5 * g.node_spacing()) ** g.n  # the face half a cell inside the surface
    assert info["energy_in"] == pytest.approx(q_in * 600 * face, rel=1e-9)
    assert info["energy_stored"] == pytest.approx(info["energy_in"], rel=1e-9)


def test_a_large_step_keeps_a_sphere_between_its_spike_and_its_surface():
    # 700 °C at the centre, 0 °C held at the surface, 30 steps of 10**5 s: the
    # reported temperatures lag by the 50 K limit, the conduction must not.
    s = HeatTransferSolver(Geometry("sphere", 0.05, 20), MaterialProperty(1.0, 1000.0, 1000.0))
    T0 = np.zeros(20)
    T0[0] = 700.0
    sol = s.solve_with_phase_change(T0, BC("dirichlet", 0.0), (0, 3e6), 1e5, linear)
    assert sol.T_center.min() >= 0.0 and sol.T_final.min() >= 0.0 and sol.T_final.max() <= 700.0
    assert sol.T_center[1:].tolist() == sorted(sol.T_center[1:], reverse=True)  # cools without undershoot
    assert sol.T_final.max() < 1e-3 and sol.convergence_info["energy_conserved"] is True


@pytest.mark.parametrize("shape", ["slab", "cylinder", "sphere"])
@pytest.mark.parametrize("bc", [BC("convection", 10.0, 20.0), BC("dirichlet", 20.0), BC("neumann", 0.0)])
def test_a_body_at_rest_conserves_energy(shape, bc):
    # Nothing flows: stored and exchanged heat are round-off, which the
    # balance must compare with the body's heat content, not with each other.
    c, latent = 4000.0, 3.34e5

    def curve(T):
        return c * T + latent * np.clip(T / 0.2, 0.0, 1.0)

    s = HeatTransferSolver(Geometry(shape, 0.05, 21), MaterialProperty(0.6, 1000.0, c))
    info = s.solve_with_phase_change(np.full(21, 20.0), bc, (0, 3600), 60.0, curve).convergence_info
    assert info["energy_conserved"] is True and info["energy_relative_error"] < 1e-9
