import itertools
import time
from contextlib import contextmanager

from harness import case

_VARY = {"wall_u": [0.3, 0.45, 0.6], "window_shgc": [0.25, 0.4, 0.55], "system_cop": [3.0, 4.0, 5.0]}


@contextmanager
def _timed(module, names, totals):
    """Wrap module-level functions (looked up at call time) with wall-clock timers."""
    originals = {name: getattr(module, name) for name in names}

    def wrap(name, fn):
        def timed(*args, **kwargs):
            t0 = time.perf_counter()
            try:
                return fn(*args, **kwargs)
            finally:
                totals[name] = totals.get(name, 0.0) + time.perf_counter() - t0
                totals[name + " calls"] = totals.get(name + " calls", 0) + 1
        return timed

    for name, fn in originals.items():
        setattr(module, name, wrap(name, fn))
    try:
        yield totals
    finally:
        for name, fn in originals.items():
            setattr(module, name, fn)


def _breakdown(label, call):
    """Where the time of one call goes: per design evaluation, its four stages, the U-value search."""
    from pelorand.suites.thermal.building_hvac import design, virdask

    totals = {}
    with _timed(design, ["run_loads", "run_energy", "run_glessin", "run_compliance"], totals), \
            _timed(virdask, ["hvac_design", "_set_wall_u"], totals):
        t0 = time.perf_counter()
        call()
        wall = time.perf_counter() - t0
    n = totals["hvac_design calls"]
    stages = ", ".join(f"{name[4:]} {totals[name] / n * 1e3:.1f} ms" for name in
                       ["run_loads", "run_energy", "run_glessin", "run_compliance"])
    search = totals["_set_wall_u"] / totals["_set_wall_u calls"] * 1e3
    rest = wall - totals["hvac_design"] - totals["_set_wall_u"]
    print(f"{label}: {wall:.2f} s for {n} designs, {totals['hvac_design'] / n * 1e3:.1f} ms per design evaluation "
          f"({stages}); wall-U search {search:.1f} ms per candidate; other (copies, Optuna) {rest / n * 1e3:.1f} ms per design")


@case("virdask scan_design, 27 points, typical office, Beijing")
def bench_scan():
    from pelorand.suites.thermal.building_hvac import virdask
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    building = BuildingHVACInput(city="beijing")
    ours = lambda: virdask.scan_design(building, _VARY)  # noqa: E731
    _breakdown("27-point scan", ours)

    def python_way():
        rows = []
        for combo in itertools.product(*_VARY.values()):
            wall_u, shgc, cop = map(float, combo)
            walls = []
            for wall in building.walls:
                lo, hi = 0.01, 100.0
                for _ in range(60):
                    mid = (lo + hi) / 2
                    trial = wall.model_copy(update={"layers": [l.model_copy(update={"k_w_mk": l.k_w_mk * mid}) for l in wall.layers]})
                    u = trial.u_value()
                    lo, hi = (lo, mid) if u > wall_u else (mid, hi)
                    if abs(u - wall_u) < 1e-6:
                        break
                walls.append(trial)
            windows = [w.model_copy(update={"shgc": shgc}) for w in building.windows]
            candidate = building.model_copy(update={"walls": walls, "windows": windows, "system_cop": cop})
            r = virdask.hvac_design(candidate)
            rows.append({**dict(zip(_VARY, combo)), "annual_total_energy_kwh": r.annual_total_energy_kwh,
                         "eui_kwh_m2": r.eui_kwh_m2, "peak_cooling_load_kw": r.peak_cooling_load_kw})
        return rows

    assert python_way() == ours()
    return ours, {"Python loop, same pipeline": python_way}


@case("virdask optimize_design, 30 TPE trials, typical office, Beijing")
def bench_optimize():
    import optuna

    from pelorand.suites.thermal.building_hvac import virdask
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    optuna.logging.set_verbosity(optuna.logging.WARNING)
    building = BuildingHVACInput(city="beijing")
    ours = lambda: virdask.optimize_design(building, n_trials=30, seed=42)  # noqa: E731
    _breakdown("30-trial optimisation", ours)

    def python_way():
        base_u = max(w.u_value() for w in building.walls)

        def evaluate(trial):
            wall_u = trial.suggest_float("wall_u", min(base_u, 0.3), max(1.5 * base_u, 0.3))
            shgc = trial.suggest_float("window_shgc", 0.2, 0.6)
            cop = trial.suggest_float("system_cop", 2.5, 6.0)
            candidate = virdask._set_cop(virdask._set_shgc(virdask._set_wall_u(building, wall_u), shgc), cop)
            return float(virdask.hvac_design(candidate).annual_total_energy_kwh)

        study = optuna.create_study(sampler=optuna.samplers.TPESampler(seed=42), direction="minimize")
        study.optimize(evaluate, n_trials=30, show_progress_bar=False)
        return study.best_value

    assert python_way() == ours()["best_annual_energy_kwh"]
    return ours, {"Python objective, same pipeline": python_way}
