"""Design-space scans: one primary-drying run against the same model in plain Python
with SciPy's root finder, and a scan in the caller's process against worker pools.

    python benchmarks/run.py quendal      # the cases below, in the common table
    python benchmarks/bench_quendal.py    # the default 81 x 51 scan: runs per second,
                                          # speed-up of 2, 4 and 8 workers, crossover
"""
import logging
import math
import sys
import time

import numpy as np

from harness import case

_LOGGERS = ("pelorand.core.moving_boundary", "pelorand.suites.pharma.lyophilization.models")


def _quiet():
    for name in _LOGGERS:
        logging.getLogger(name).setLevel(logging.CRITICAL)


def _scan_input(t_shelf, p_chamber):
    from pelorand.config.pharma_schemas import LyophilizationInput

    return LyophilizationInput().model_copy(update=dict(
        shelf_temperature_profile=[(0.0, t_shelf), (3000.0, t_shelf), (3001.0, 20.0)],
        chamber_pressure_profile=[(0.0, p_chamber)], n_nodes=12, dt_max=300.0))


def python_run(x):
    """The same quasi-steady model written the obvious way: SciPy's brentq on the front
    balance with the package's property services, front tracked node to node."""
    from scipy.optimize import brentq

    from pelorand.core.dobrek import VialHeatTransferModel as V
    from pelorand.core.phase_equilibrium import PhaseEquilibrium as PE
    from pelorand.core.porous_media import PorousMediaTransport as PM

    p_ice = PE.ice_saturation_pressure
    shelf_t = [t * 60.0 for t, _ in x.shelf_temperature_profile]
    shelf_v = [v for _, v in x.shelf_temperature_profile]
    P = x.chamber_pressure_profile[0][1]
    water = 1000.0 * (1.0 - x.solids_concentration_kg_m3 / x.dried_layer_solid_density)
    expansion = water / 917.0 + x.solids_concentration_kg_m3 / x.dried_layer_solid_density
    H, rho = x.fill_height * expansion, water / expansion
    horizon = max(shelf_t[-1], 48 * 3600.0)
    nodes = [H * k / (x.n_nodes - 1) for k in range(x.n_nodes)]
    t_sat = brentq(lambda T: p_ice(T) - P, -120.0, 0.0)
    t, L, node, t_bottom, out = 0.0, H, x.n_nodes - 2, shelf_v[0], []

    def state(ts, L, tb):
        kv = 1.0 / (1.0 / V.vial_ostivar_coefficient(P, T_shelf=ts, T_vial_bottom=tb) + 1.0 / x.h_shelf)
        r_ice = L / (2.45 * x.product_area)
        r = 1.0 / (kv * x.vial_area) + r_ice
        X = H - L
        if ts <= t_sat:
            return ts, ts, 0.0

        def g(T):
            pw = p_ice(T)
            k = PM.effective_vapor_permeability(x.dried_layer_pore_radius, x.dried_layer_porosity,
                                                x.dried_layer_tortuosity, T, max(P, 1.0), pw)
            return (ts - T) * (T + 273.16) * 461.5 * X / k - r * 2.84e6 * x.product_area * (pw - P)

        tf = t_sat if g(t_sat) <= 0.0 else brentq(g, t_sat, min(ts, 0.0), xtol=1e-9)
        return tf, tf + (ts - tf) * r_ice / r, (ts - tf) / (r * 2.84e6 * x.product_area)

    while t < horizon:
        ts = float(np.interp(t, shelf_t, shelf_v))
        tf, t_bottom, rate = state(ts, L, t_bottom)
        out.append((t, tf, t_bottom, rate))
        end = min(t + x.dt_max, horizon, min((b for b in shelf_t if b > t), default=horizon))
        now = t
        while rate > 0.0 and L - nodes[node] <= rate / rho * (end - now):
            now += (L - nodes[node]) * rho / rate
            L = nodes[node]
            if node == 0:
                return out, now
            node -= 1
            tf, t_bottom, rate = state(ts, L, t_bottom)
        L -= rate / rho * (end - now)
        t = end
    return out, horizon


@case("primary-drying run, coarse, -20 °C / 10 Pa (default fill)")
def bench_run():
    from pelorand.suites.pharma.lyophilization.models import LyophilizationModel

    _quiet()
    x = _scan_input(-20.0, 10.0)
    ours = LyophilizationModel(x).run
    _, end = python_run(x)
    assert math.isclose(ours().primary_drying_end_time, end, rel_tol=1e-6)
    return ours, {"Python + SciPy brentq": lambda: python_run(x)}


@case("design-space scan 21 x 11 (231 runs): serial vs worker pools")
def bench_small_scan():
    from pelorand.config.pharma_schemas import LyophilizationInput
    from pelorand.suites.pharma.lyophilization.quendal import compute_quendal

    base = LyophilizationInput()
    ranges = ((-40.0, 0.0, 2.0), (5.0, 30.0, 2.5))
    ours = lambda: compute_quendal(base, *ranges)  # noqa: E731
    return ours, {f"{n} workers": (lambda n=n: compute_quendal(base, *ranges, parallel=n)) for n in (2, 4, 8)}


def main():
    """The default scan (81 x 51 coarse runs), once per setting."""
    from pelorand.config.pharma_schemas import LyophilizationInput
    from pelorand.suites.pharma.lyophilization.quendal import compute_quendal

    base = LyophilizationInput()
    timings = {}
    for workers in (0, 2, 4, 8):
        started = time.perf_counter()
        result = compute_quendal(base, parallel=workers)
        timings[workers] = time.perf_counter() - started
        runs = result.metadata["n_runs"]
        label = "serial   " if workers == 0 else f"{workers} workers"
        print(f"default scan, {label}: {timings[workers]:6.2f} s  {runs / timings[workers]:7.0f} runs/s  "
              f"speed-up {timings[0] / timings[workers]:4.2f}")
    # Fixed cost of a pool: a one-point pooled scan (start-up, import in the
    # workers, shut-down) less one serial run.
    serial_per_run = timings[0] / runs
    for workers in (2, 4, 8):
        started = time.perf_counter()
        compute_quendal(base, (-20.0, -19.0, 1.0), (10.0, 11.0, 2.0), parallel=workers)
        fixed = time.perf_counter() - started - serial_per_run
        pooled_per_run = (timings[workers] - fixed) / runs
        gain = serial_per_run - pooled_per_run
        crossover = f"{fixed / gain:6.0f} runs" if gain > 0 else "   never"
        print(f"{workers} workers: fixed cost {fixed:5.2f} s, {pooled_per_run * 1e3:6.3f} ms per run against "
              f"{serial_per_run * 1e3:6.3f} ms serially; the pool pays off above {crossover}")


if __name__ == "__main__":
    sys.path.insert(0, str(__import__("pathlib").Path(__file__).parent))
    _quiet()
    main()
