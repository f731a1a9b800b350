import numpy as np
from scipy.linalg import solve_banded

from harness import case


@case("distributed_marsiblo, 20 nodes, 814 steps of 60 s")
def bench_secondary_drying():
    from pelorand.config.pharma_schemas import LyophilizationInput
    from pelorand.suites.pharma.lyophilization.marsiblo import distributed_marsiblo

    inp = LyophilizationInput(shelf_temperature_profile=[(0.0, 10.0)], target_residual_moisture=0.002)

    def numpy_way():
        n, L, D, k = 20, inp.fill_height, inp.effective_diffusivity, inp.dried_layer_thermal_conductivity
        rho_cp = (1.0 - inp.dried_layer_porosity) * inp.dried_layer_solid_density * inp.dried_layer_specific_heat
        x = np.linspace(0.0, L, n)
        dx = x[1] - x[0]
        dt = max(5.0, min(60.0, 0.5 * dx**2 / max(D, 1e-12)))
        C, T, t = np.full(n, inp.initial_bound_water), np.full(n, -20.0), 0.0
        ts, Cs, Ts, means = [], [], [], []
        ab = np.zeros((3, n))
        while t < 259200.0:
            kd = inp.desorption_A * np.exp(-inp.desorption_Ea / (8.314462618 * (T + 273.16)))
            r = D * dt / dx**2
            ab[0, 1:], ab[1], ab[2, :-1] = -r, 1 + 2 * r + dt * kd, -r
            ab[1, 0], ab[0, 1] = 1 + r + dt * kd[0], -r
            ab[1, -1], ab[2, -2] = 1.0, 0.0
            rhs = C.copy()
            rhs[-1] = 0.0
            C_new = solve_banded((1, 1), ab, rhs)
            r_t = k * dt / (rho_cp * dx**2)
            t_shelf = float(inp.shelf_temperature_profile[0][1])
            bi, bt = inp.h_shelf * dx / k, inp.h_top * dx / k
            s = inp.desorption_enthalpy / rho_cp * dt * kd * C_new
            ab[0, 1:], ab[1], ab[2, :-1] = -r_t, 1 + 2 * r_t, -r_t
            ab[1, 0], ab[0, 1] = 1 + 2 * r_t * (1 + bi), -2 * r_t
            ab[1, -1], ab[2, -2] = 1 + r_t * (1 + bt), -r_t
            rhs = T + s
            rhs[0] += 2 * r_t * bi * t_shelf
            rhs[-1] += r_t * bt * t_shelf
            T = solve_banded((1, 1), ab, rhs)
            t += dt
            C = np.maximum(C_new, 0.0)
            ts.append(t), Cs.append(C.copy()), Ts.append(T.copy())
            means.append(np.trapezoid(C, x) / L)
            if means[-1] <= inp.target_residual_moisture:
                break
        return np.array(ts), np.array(Cs), np.array(Ts), np.array(means)

    ours = lambda: distributed_marsiblo(inp, 0.0, -20.0)  # noqa: E731
    res, ref = ours(), numpy_way()
    assert len(res.t) == len(ref[0]) and np.allclose(res.mean_moisture, ref[3], rtol=1e-9)
    return ours, {"NumPy loop + solve_banded": numpy_way}
