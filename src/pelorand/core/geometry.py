"""Uniform one-dimensional conduction grid for slabs, long cylinders and spheres.

Nodes run from the centre of symmetry (node 0: mid-plane, axis or centre) to the
outer surface r = L (node N-1) with uniform spacing. The Laplacian is the
conservative second-order form of (1/rⁿ)·d/dr(rⁿ·dT/dr), n = 0, 1, 2:

- interior rows: (r_{i+½}ⁿ·(T_{i+1} − T_i) − r_{i−½}ⁿ·(T_i − T_{i−1})) / (r_iⁿ·Δr²);
- row 0 (centre, zero gradient by symmetry): 2(n+1)·(T_1 − T_0)/Δr²;
- row N−1 (surface half-cell with no flux through r = L): 2(r_{N−3/2}/r_{N−1})ⁿ·(T_{N−2} − T_{N−1})/Δr².
  Solvers replace this row with their own surface condition.

Every row sums to zero, so a uniform profile has a zero Laplacian, and with the
control volumes V_0 = (Δr/2)ⁿ⁺¹/(n+1), V_i = r_iⁿ·Δr the face fluxes telescope.
"""
from __future__ import annotations

import math
import numbers

import numpy as np
import scipy.sparse as sp

SHAPES = {"slab": 0, "cylinder": 1, "sphere": 2}


class Geometry:
    """Grid of ``n_nodes`` nodes over a slab half-thickness, or a cylinder or sphere radius.

    ``Geometry("slab", 0.05, 51)``: a 10 cm thick plate cooled on both faces,
    solved on one half; ``L`` is the half-thickness or the outer radius in m.
    """

    def __init__(self, shape: str, L: float, n_nodes: int):
        if shape not in SHAPES:
            raise ValueError(f"shape must be one of {sorted(SHAPES)}, got {shape!r}")
        if isinstance(L, bool) or not isinstance(L, numbers.Real) or not math.isfinite(L) or L <= 0:
            raise ValueError(f"size L must be a finite number > 0 (m), got {L!r}")
        if isinstance(n_nodes, bool) or not isinstance(n_nodes, numbers.Integral) or n_nodes < 2:
            raise ValueError(f"n_nodes must be an integer >= 2, got {n_nodes!r}")
        self.shape = shape
        self.n = SHAPES[shape]
        self.L = float(L)
        self.n_nodes = int(n_nodes)

    def __repr__(self) -> str:
        return f"Geometry({self.shape!r}, {self.L!r}, {self.n_nodes!r})"

    def node_spacing(self) -> float:
        """Uniform spacing Δr between neighbouring nodes, m."""
        return self.L / (self.n_nodes - 1)

    def radial_grid(self) -> np.ndarray:
        """Node positions from the centre (0.0) to the surface (L), m."""
        return np.linspace(0.0, self.L, self.n_nodes)

    def control_volumes(self) -> np.ndarray:
        """Node volumes per unit of the rⁿ area measure, matching the Laplacian's flux form."""
        dr = self.node_spacing()
        n = self.n
        r = self.radial_grid()
        v = r**n * dr
        v[0] = (dr / 2) ** (n + 1) / (n + 1)
        v[-1] = (self.L ** (n + 1) - (self.L - dr / 2) ** (n + 1)) / (n + 1)
        return v

    def laplacian_matrix(self) -> sp.csr_matrix:
        """N×N CSR matrix of the discrete (1/rⁿ)·d/dr(rⁿ·dT/dr), K/m² per K."""
        N, n, dr = self.n_nodes, self.n, self.node_spacing()
        inv = 1.0 / dr**2
        i = np.arange(1, N - 1, dtype=float)
        lower = ((i - 0.5) / i) ** n * inv
        upper = ((i + 0.5) / i) ** n * inv
        main = np.empty(N)
        sub = np.empty(N - 1)
        sup = np.empty(N - 1)
        main[1:-1] = -(lower + upper)
        sub[: N - 2] = lower
        sup[1:] = upper
        sup[0] = 2.0 * (n + 1) * inv
        main[0] = -sup[0]
        sub[N - 2] = 2.0 * ((N - 1.5) / (N - 1)) ** n * inv
        main[N - 1] = -sub[N - 2]
        return sp.diags([sub, main, sup], [-1, 0, 1], shape=(N, N), format="csr")
