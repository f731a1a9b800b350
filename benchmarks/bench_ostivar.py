import numpy as np

from harness import case


@case("ostivar explicit, 200 nodes, 20,000 steps")
def bench_explicit():
    from pelorand.core.geometry import Geometry
    from pelorand.core.ostivar import BoundaryCondition, HeatTransferSolver, MaterialProperty

    g = Geometry("slab", 0.05, 200)
    mat = MaterialProperty(1.0, 1000.0, 1000.0)
    s = HeatTransferSolver(g, mat, "explicit")
    bc = BoundaryCondition("convection", 50.0, 100.0)
    dr = g.node_spacing()
    dt = 0.45 * dr**2 / 1e-6
    T0 = np.full(200, 20.0)
    tf = 20_000 * dt
    A = g.laplacian_matrix()

    def numpy_way():
        T = T0.copy()
        alpha = 1.0 / (1000.0 * 1000.0)
        coeff = 1.0 / dr
        for _ in range(20_000):
            T_new = T.copy()
            T_new[1:-1] = T[1:-1] + dt * alpha * (A @ T)[1:-1]
            T_new[0] = T_new[1]
            T_new[-1] = (coeff * T[-2] + 50.0 * 100.0) / (coeff + 50.0)
            T = T_new
        return T

    ours = lambda: s.solve(T0, bc, (0.0, tf), dt).T_final  # noqa: E731
    assert np.allclose(ours(), numpy_way(), rtol=1e-12)
    return ours, {"NumPy/SciPy step loop": numpy_way}


@case("ostivar Crank-Nicolson cached, 500 nodes, 10,000 steps")
def bench_crank_nicolson():
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla

    from pelorand.core.geometry import Geometry
    from pelorand.core.ostivar import BoundaryCondition, HeatTransferSolver, MaterialProperty

    g = Geometry("cylinder", 0.05, 500)
    s = HeatTransferSolver(g, MaterialProperty(1.0, 1000.0, 1000.0), "crank_nicolson")
    bc = BoundaryCondition("convection", 50.0, 100.0)
    T0 = np.full(500, 20.0)
    A = g.laplacian_matrix()
    dr, dt, n = g.node_spacing(), 0.1, 10_000

    def scipy_way():
        D = 1e-6 * A
        rhs_mat = (sp.eye(500) + 0.5 * dt * D).tocsr()
        lhs = (sp.eye(500) - 0.5 * dt * D).tolil()
        coeff = 1.0 / dr
        lhs[499, :] = 0.0
        lhs[499, 499], lhs[499, 498] = 1.0, -coeff / (coeff + 50.0)
        lu = spla.splu(lhs.tocsc())
        T = T0.copy()
        for _ in range(n):
            r = rhs_mat @ T
            r[499] = 50.0 * 100.0 / (coeff + 50.0)
            T = lu.solve(r)
            T[0] = T[1]
        return T

    ours = lambda: s.solve(T0, bc, (0.0, n * dt), dt).T_final  # noqa: E731
    assert np.allclose(ours(), scipy_way(), rtol=1e-9)
    return ours, {"splu + Python step loop": scipy_way}


@case("ostivar phase change, 200 nodes, 500 steps")
def bench_phase_change():
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla

    from pelorand.core.geometry import Geometry
    from pelorand.core.ostivar import BoundaryCondition, HeatTransferSolver, MaterialProperty

    c, latent = 4000.0, 3.34e5
    curve = lambda T: c * T + latent * np.clip(T / 0.2, 0.0, 1.0)  # noqa: E731
    g = Geometry("slab", 0.05, 200)
    s = HeatTransferSolver(g, MaterialProperty(0.6, 1000.0, c))
    bc = BoundaryCondition("dirichlet", 10.0)
    T0 = np.zeros(200)
    A, dt, n = g.laplacian_matrix(), 10.0, 500

    def scipy_way():
        # one sparse solve per step for the enthalpies, conduction written in
        # the temperatures they stand for (the surface at its prescribed 10 °C),
        # temperatures back by interpolation on a fine table of the curve
        grid = np.linspace(-60.0, 60.0, 24001)
        Hgrid = curve(grid)
        H_surface = curve(np.array([10.0]))[0]
        T, H = T0.copy(), curve(T0)
        for _ in range(n):
            cap = (curve(T + 1e-3) - curve(T - 1e-3)) / 2e-3
            rate = dt * 0.6 / 1000.0
            lhs = (sp.eye(200) - rate * A @ sp.diags(1.0 / cap)).tolil()
            offset = T - curve(T) / cap
            offset[199] = 10.0 - H_surface / cap[199]
            rhs = H + rate * (A @ offset)
            lhs[199, :] = 0.0
            lhs[199, 199] = 1.0
            rhs[199] = H_surface
            H = spla.spsolve(lhs.tocsr(), rhs)
            T = np.interp(H, Hgrid, grid)
        return T

    ours = lambda: s.solve_with_phase_change(T0, bc, (0.0, n * dt), dt, curve).T_final  # noqa: E731
    assert np.allclose(ours(), scipy_way(), rtol=0, atol=1e-6)
    return ours, {"spsolve + interpolation loop": scipy_way}
