"""Time pelorand's calls against the obvious NumPy/pure-Python way of doing the
same job, measured in one run. Prints one line per case with the ratio.

    python benchmarks/run.py            # all cases
    python benchmarks/run.py kv         # cases whose name contains "kv"

Cases live in benchmarks/bench_*.py: each function decorated with
@case("name") returns (our_call, {"label": other_call, ...}). A case
registered with @case("name", median_of=n) reports the median of n single
calls of each, ours and the others taken in turn.
"""
import importlib
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))

from harness import CASES  # noqa: E402


def best_times(fns, repeat=5, min_time=0.04):
    """Best wall time of one call of each function, repeating calls within each
    sample (enough for a sample of the first function to take min_time), the
    functions' samples taken in turn, so that a machine that speeds up or
    slows down meanwhile weighs on all of them alike."""
    fns[0]()
    n = 1
    while True:
        t0 = time.perf_counter()
        for _ in range(n):
            fns[0]()
        if time.perf_counter() - t0 >= min_time or n > 1_000_000:
            break
        n *= 2
    best = [float("inf")] * len(fns)
    for _ in range(repeat):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            for _ in range(n):
                fn()
            best[i] = min(best[i], (time.perf_counter() - t0) / n)
    return best


def median_times(fns, runs):
    """Median wall time of single calls of each function, the functions called in turn."""
    for fn in fns:
        fn()
    samples = [[] for _ in fns]
    for _ in range(runs):
        for fn, times in zip(fns, samples):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
    return [statistics.median(times) for times in samples]


def main(argv):
    for path in sorted(pathlib.Path(__file__).parent.glob("bench_*.py")):
        importlib.import_module(path.stem)
    selected = [c for c in CASES if not argv[1:] or any(a in c[0] for a in argv[1:])]
    for name, build in selected:
        ours, others = build()
        if build.per_call:
            times = best_times([ours, *others.values()], repeat=15, min_time=0.05)
            t_ours, *t_others = [t / build.per_call * 1e9 for t in times]
            print(f"{name} (Python {sys.version_info.major}.{sys.version_info.minor}): pelorand {t_ours:.0f} ns a call")
            for label, t in zip(others, t_others):
                print(f"    vs {label:<28} {t:10.0f} ns a call   pelorand {t_ours - t:+.0f} ns")
            continue
        if build.median_of:
            t_ours, *t_others = median_times([ours, *others.values()], build.median_of)
            print(f"{name}: pelorand {t_ours * 1e3:.3f} ms (median of {build.median_of})")
        else:
            t_ours, *t_others = [best_times([fn])[0] for fn in (ours, *others.values())]
            print(f"{name}: pelorand {t_ours * 1e3:.3f} ms")
        for label, t in zip(others, t_others):
            print(f"    vs {label:<28} {t * 1e3:10.3f} ms   ratio {t / t_ours:7.2f}x")


if __name__ == "__main__":
    main(sys.argv)
