"""Transient conduction in a plate: explicit scheme against the exact series solution."""
import numpy as np

from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition, HeatTransferSolver, MaterialProperty

TITLE = "Transient conduction (ostivar): 2 cm plate quenched from 20 °C to a 100 °C surface"


def _exact_centre(t, L, alpha):
    terms = [4 * (-1) ** n / ((2 * n + 1) * np.pi) * np.exp(-(((2 * n + 1) * np.pi / (2 * L)) ** 2) * alpha * t)
             for n in range(100)]
    return 100.0 + (20.0 - 100.0) * sum(terms)


def run():
    L = 0.01  # half-thickness, m
    geo = Geometry("slab", L, 41)
    mat = MaterialProperty(k=0.6, rho=1000.0, cp=4180.0)  # water-like gel
    alpha = 0.6 / (1000.0 * 4180.0)
    solver = HeatTransferSolver(geo, mat, method="explicit")
    sol = solver.solve(np.full(41, 20.0), BoundaryCondition("dirichlet", 100.0), (0.0, 600.0), dt=0.2)
    print(f"explicit, {sol.n_steps} steps of {sol.t[1] - sol.t[0]:.3f} s")
    print(f"{'t (s)':>8}{'centre (°C)':>14}{'exact':>10}")
    for t in (60.0, 120.0, 300.0, 600.0):
        k = int(round(t / (sol.t[1] - sol.t[0])))
        print(f"{t:8.0f}{sol.T_center[k]:14.2f}{_exact_centre(t, L, alpha):10.2f}")

    # Crank-Nicolson on a cylinder cooled by air: one factorisation serves every step
    cyl = HeatTransferSolver(Geometry("cylinder", 0.02, 81), mat)
    bc = BoundaryCondition("convection", value=25.0, T_inf=5.0)  # h in W/(m²·K), air at 5 °C
    sol = cyl.solve(np.full(81, 80.0), bc, (0.0, 3600.0), dt=5.0)
    print(f"crank_nicolson cylinder, {sol.n_steps} steps, {len(cyl._theta_cache)} cached factor:"
          f" centre {sol.T_center[-1]:.2f} °C, surface {sol.T_surface[-1]:.2f} °C after 1 h")

    # melting ice slab (0 °C) with a 10 °C surface, enthalpy method
    c, latent = 4000.0, 3.34e5
    curve = lambda T: c * T + latent * np.clip(T / 0.2, 0.0, 1.0)  # noqa: E731
    ice = HeatTransferSolver(Geometry("slab", 0.05, 101), MaterialProperty(0.6, 1000.0, c))
    sol = ice.solve_with_phase_change(np.zeros(101), BoundaryCondition("dirichlet", 10.0), (0.0, 3600.0), 10.0, curve)
    melted = (curve(sol.T_final) >= latent / 2).sum() * ice.geometry.node_spacing()
    info = sol.convergence_info
    print(f"enthalpy method: about {melted * 1000:.1f} mm melted after 1 h;"
          f" energy balance closes to {info['energy_relative_error']:.1%}")
