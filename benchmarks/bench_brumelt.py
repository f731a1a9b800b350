import math

import numpy as np

from harness import case


@case("brumelt g_factor, 10,000 Fourier numbers 1e-4 to 100 (all on the integral branch)")
def bench_g_factor():
    from scipy.integrate import quad
    from scipy.special import j0, j1, y0, y1

    from pelorand.suites.thermal.heatpump.brumelt import g_factor

    fo = np.logspace(-4, 2, 10_000, endpoint=False)

    def scipy_g(f):
        def integrand(b):
            return (1 - math.exp(-b * b * f)) * (y0(b) * j1(b) - j0(b) * y1(b)) / (b ** 2 * (j1(b) ** 2 + y1(b) ** 2))

        upper = max(40.0, 8.0 / math.sqrt(f))
        return 2.0 / math.pi * quad(integrand, 1e-9, upper, limit=1000)[0] / (2.0 * math.pi)

    def scipy_way():
        return np.array([scipy_g(f) for f in fo.tolist()])

    ours = lambda: g_factor(fo)  # noqa: E731
    # quad with its default tolerances is itself off by up to a few 1e-7 at some Fo.
    assert np.allclose(ours(), scipy_way(), rtol=1e-6, atol=0)
    return ours, {"SciPy quad per value": scipy_way}
