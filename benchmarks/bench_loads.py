import cProfile
import pstats
import time

import numpy as np

from harness import case


def _share_outside(call):
    """Wall time of one call and the share spent in Python code (the outside services).

    The loads module is compiled, so every Python frame the profiler sees
    belongs to a stand-in (weather, envelope step, schedules, solar,
    psychrometrics, ventilation) or to NumPy called from one.
    """
    t0 = time.perf_counter()
    call()
    wall = time.perf_counter() - t0
    profiler = cProfile.Profile()
    t0 = time.perf_counter()
    profiler.runcall(call)
    profiled = time.perf_counter() - t0
    outside = sum(entry[2] for entry in pstats.Stats(profiler).stats.values())
    return wall, min(outside / profiled, 1.0)


def _report(name, call):
    wall, outside = _share_outside(call)
    print(f"{name}: {wall * 1e3:.0f} ms, outside services {outside:.0%}, loads module {1 - outside:.0%}")


@case("loads run(), typical office, Beijing")
def bench_run():
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    calc = BuildingLoads(BuildingHVACInput(city="beijing", comfort_check=True))
    _report("run()", calc.run)
    return calc.run, {}


@case("loads run_hourly(), typical office, Beijing")
def bench_run_hourly():
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads
    from pelorand.suites.thermal.building_hvac.models import BuildingHVACInput

    calc = BuildingLoads(BuildingHVACInput(city="beijing"))
    _report("run_hourly()", calc.run_hourly)
    return calc.run_hourly, {}


@case("response-factor superposition, 8760 h x 13 terms")
def bench_ctf():
    from pelorand.suites.thermal.building_hvac.loads import BuildingLoads

    rng = np.random.default_rng(7)
    y = rng.normal(size=13)
    z = rng.normal(size=13)
    t_ext = rng.normal(10.0, 8.0, size=8760)

    def python_way():
        z_sum = float(np.sum(z))
        t = t_ext.tolist()
        ys = y.tolist()
        out = []
        for h in range(len(t)):
            acc = 0.0
            for j, yj in enumerate(ys):
                acc += yj * (t[h - j] if h - j >= 0 else t[0])
            out.append(20.0 * z_sum + acc)
        return np.array(out)

    def numpy_way():
        padded = np.concatenate([np.full(y.size - 1, t_ext[0]), t_ext])
        return 20.0 * np.sum(z) + np.convolve(padded, y, mode="valid")

    ours = lambda: BuildingLoads._ctf_flux(y, z, t_ext, 20.0)  # noqa: E731
    assert np.array_equal(ours(), python_way())
    assert np.allclose(ours(), numpy_way(), rtol=1e-12, atol=1e-9)
    return ours, {"pure Python loop": python_way, "NumPy convolve": numpy_way}
