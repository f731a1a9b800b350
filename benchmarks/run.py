"""Time pelorand's calls against the obvious NumPy/pure-Python way of doing the
same job, measured in one run. Prints one line per case with the ratio.

    python benchmarks/run.py            # all cases
    python benchmarks/run.py kv         # cases whose name contains "kv"
"""
import math
import sys
import time

import numpy as np

CASES = []


def case(name):
    def register(fn):
        CASES.append((name, fn))
        return fn
    return register


def best_time(fn, repeat=5, min_time=0.2):
    """Best wall time of one call, repeating calls within each sample."""
    fn()
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        dt = time.perf_counter() - t0
        if dt >= min_time / repeat or n > 1_000_000:
            break
        n *= 2
    samples = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(n):
            fn()
        samples.append((time.perf_counter() - t0) / n)
    return min(samples)


# --------------------------------------------------------------------- cases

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


def main(argv):
    selected = [c for c in CASES if not argv[1:] or any(a in c[0] for a in argv[1:])]
    for name, build in selected:
        ours, others = build()
        t_ours = best_time(ours)
        print(f"{name}: pelorand {t_ours * 1e3:.3f} ms")
        for label, fn in others.items():
            t = best_time(fn)
            print(f"    vs {label:<28} {t * 1e3:10.3f} ms   ratio {t / t_ours:7.2f}x")


if __name__ == "__main__":
    main(sys.argv)
