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
