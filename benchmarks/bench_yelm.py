import numpy as np
from scipy.integrate import solve_ivp

from harness import case


def _result():
    from pelorand.config.pharma_schemas import LyophilizationResult

    time = np.linspace(0.0, 36000.0, 61)
    return LyophilizationResult(
        time=time, X_front=0.0079 * np.sqrt(time / time[-1]), chamber_pressure_actual=np.full(61, 10.0),
        T_front=np.full(61, -30.0), T_bottom=np.full(61, -28.5),
        sublimation_rate=np.concatenate([[1.2e-4], 6e-5 * np.sqrt(time[1] / time[1:])]),
        primary_drying_end_time=36000.0, metadata={"vial_cross_section_m2": 3.8e-4})


@case("simulate_pressure_rise, 30 s window")
def bench_pressure_rise():
    from pelorand.core.phase_equilibrium import PhaseEquilibrium
    from pelorand.suites.pharma.lyophilization.yelm import simulate_pressure_rise

    res = _result()
    t_start = 18000.0

    def scipy_way():
        interp = lambda s: float(np.interp(t_start, res.time, s))  # noqa: E731
        P0, T0, m0 = interp(res.chamber_pressure_actual), interp(res.T_front), interp(res.sublimation_rate)
        p_w0 = PhaseEquilibrium.ice_saturation_pressure(T0)
        d_p0 = 3.8e-4 * 1000 * 8.314462618 * (25.0 + 273.16) / (0.5 * 0.018015)
        den = max(p_w0 - P0, 1e-12)

        def rhs(t, y):
            return np.array([m0 * max((p_w0 - y[0]) / den, 0.0) * d_p0])

        t_out = np.linspace(0.0, 30.0, 30)
        sol = solve_ivp(rhs, (0.0, 30.0), [P0], method="RK45", rtol=1e-6, atol=1e-9, dense_output=True)
        p = sol.sol(t_out)[0]
        m = m0 * np.maximum((p_w0 - p) / den, 0)
        return p, m, m * d_p0

    ours = lambda: simulate_pressure_rise(res, t_start)  # noqa: E731
    assert np.allclose(ours().P_chamber, scipy_way()[0], rtol=1e-5)
    return ours, {"SciPy solve_ivp RK45 + NumPy": scipy_way}
