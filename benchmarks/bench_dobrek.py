import math

import numpy as np

from harness import case


@case("kv_vs_pressure, 10,000 pressures")
def bench_kv():
    from pelorand.core.dobrek import VialHeatTransferModel as V

    p = np.linspace(1.0, 1000.0, 10_000)
    k_b, sigma, d, k_ref = 1.380649e-23, 5.670374419e-8, 3.64e-10, 0.024

    def python_way():
        out = []
        for pc in p.tolist():
            t = (-20.0 + -25.0) * 0.5
            kc = (1.0 * 0.005) / 0.001
            lam = k_b * (t + 273.15) / (math.sqrt(2.0) * math.pi * d * d * pc)
            kg = k_ref * ((t + 273.15) / 273.15) ** 0.8 / (5e-4 + 2.0 * lam * (2 - 0.9) / 0.9)
            eps = 1 / (1 / 0.9 + 1 / 0.9 - 1)
            out.append(kc + kg + 4 * eps * sigma * (t + 273.15) ** 3)
        return np.array(out)

    def numpy_way():
        t = -22.5
        lam = k_b * (t + 273.15) / (math.sqrt(2.0) * math.pi * d * d * p)
        kg = k_ref * ((t + 273.15) / 273.15) ** 0.8 / (5e-4 + 2.0 * lam * (2 - 0.9) / 0.9)
        return 5.0 + kg + 4 * (1 / (1 / 0.9 + 1 / 0.9 - 1)) * sigma * (t + 273.15) ** 3

    ours = lambda: V.kv_vs_pressure(p)  # noqa: E731
    assert np.allclose(ours(), python_way(), rtol=1e-12)
    return ours, {"pure Python loop": python_way, "NumPy vectorised": numpy_way}


