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
