"""Conduction solver under hostile use: grids replaced mid-run, non-finite
inputs, None arguments, runs too large to hold, constructions that fail
part-way, Ctrl-C and other threads."""
import gc
import math
import time
import tracemalloc
import weakref

import numpy as np
import pytest

from fakes.conversions import Converting
from fakes.interrupts import sigint_after, ticking_thread
from fakes.memory import run_with_failing_allocations
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC
from pelorand.core.ostivar import HeatTransferSolver, MaterialProperty


def linear(T):
    return 1000.0 * np.asarray(T)


def solver(method="implicit", N=11, k=1.0):
    return HeatTransferSolver(Geometry("slab", 0.01, N), MaterialProperty(k, 1000.0, 1000.0), method)


# ------------------------------------------------ grid replaced during a run

def constant_k(T):
    return 1.0


# name -> (method, k, run): a callback makes every scheme call Python between
# steps; a callable k puts the theta scheme on its per-step path.
RUNS = {
    "explicit": ("explicit", 1.0, lambda s, cb: s.solve(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.5, cb)),
    "implicit per step": ("implicit", constant_k,
                          lambda s, cb: s.solve(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.5, cb)),
    "phase change": ("implicit", constant_k, lambda s, cb: s.solve_with_phase_change(
        np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.5, linear, cb)),
}


@pytest.mark.parametrize("name", RUNS)
def test_a_grid_replaced_by_a_callback_stops_the_run_with_both_sizes(name):
    # The callback moves the solver to a 41-node grid and solves there; the
    # run in progress still holds an 11-node profile.
    method, k, run = RUNS[name]
    s = solver(method, k=k)
    big = Geometry("slab", 0.01, 41)

    def callback(t, T):
        s._A, s._N, s._dr = big.laplacian_matrix(), big.n_nodes, big.node_spacing()
        s._solve_implicit(np.zeros(41), BC("dirichlet", 1.0), 0.0, 1.0, 1.0, None)

    with pytest.raises(ValueError, match=r"_N is now 41 but the run's profile has 11 nodes"):
        run(s, callback)


def test_a_laplacian_of_another_size_alone_is_named():
    s = solver(k=constant_k)

    def callback(t, T):
        s._A = Geometry("slab", 0.01, 41).laplacian_matrix()

    with pytest.raises(ValueError, match=r"must be 11×11 \(n_nodes × n_nodes\), got shape \(41, 41\)"):
        s.solve(np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.5, callback)


# ------------------------------------------- caller's memory freed mid-run

def test_a_cached_factor_outlives_its_cache_entry():
    N = 2001  # operators large enough for freed blocks to be handed out again at once
    s = solver(N=N)
    bc = BC("dirichlet", 100.0)
    reference = s.solve(np.zeros(N), bc, (0, 10), 1).T_final
    (key, entry), = s._theta_cache.items()
    s._theta_cache[key] = list(entry)  # now the only holder of the operator and the factor
    del entry
    garbage = []

    def callback(t, T):
        s._theta_cache[key].clear()
        garbage.extend(bytearray(b"\xff" * 8 * N) for _ in range(8))  # NaN bytes where the operators were

    assert np.array_equal(s.solve(np.zeros(N), bc, (0, 10), 1, callback).T_final, reference)


def test_enthalpy_inversion_reads_H_as_it_was_passed():
    # 200,000 values: H's buffer is a mapping of its own, unmapped by the resize.
    n = 200_000
    H = np.linspace(0.0, 1e5, n).copy()  # an array that owns its buffer
    expected = HeatTransferSolver._enthalpy_to_temperature(H.copy(), linear, np.zeros(n))
    T_guess = [Converting(0.0, lambda: H.resize(1, refcheck=False))] + [0.0] * (n - 1)
    assert np.array_equal(HeatTransferSolver._enthalpy_to_temperature(H, linear, T_guess), expected)


def test_a_property_is_held_while_its_conversion_replaces_it():
    # `float(material.k)` in Python holds the value while __float__ runs, even
    # when __float__ replaces the field; the solver holds it the same way.
    def replace():
        material.k = 1.0  # drops the record's reference

    material = MaterialProperty(Converting(1.0, replace), 1000.0, 1000.0)
    k = material.k
    float(material.k)
    material.k = k
    HeatTransferSolver(Geometry("slab", 0.01, 11), material, "implicit").solve(
        np.zeros(11), BC("dirichlet", 5.0), (0, 2), 0.5)
    assert k.refcounts[1] == k.refcounts[0]


# ------------------------------------------- construction that fails part-way

class ReadOnlyMethod(HeatTransferSolver):
    method = property(lambda self: "implicit")  # the constructor's assignment raises


class Refusing(HeatTransferSolver):
    def __setattr__(self, name, value):
        raise AttributeError(f"{name} cannot be set")


def through_python_init(cls):
    """cls with an __init__ of its own that calls the compiled one."""
    class Sub(cls):
        def __init__(self, *args):
            super().__init__(*args)
    return Sub


FAILING = {
    "read-only property": ReadOnlyMethod,
    "refusing __setattr__": Refusing,
    "read-only property, own __init__": through_python_init(ReadOnlyMethod),
    "refusing __setattr__, own __init__": through_python_init(Refusing),
}


class TrackedGrid(Geometry):
    """A grid whose Laplacians can be watched: the solver's C++ state holds the one it converted."""

    def __init__(self, *args):
        super().__init__(*args)
        self.made = []

    def laplacian_matrix(self):
        A = super().laplacian_matrix()
        self.made.append(weakref.ref(A))
        return A


def fail_to_construct(cls, grid, material):
    try:
        cls(grid, material)
    except AttributeError:
        pass
    else:
        raise AssertionError(f"{cls.__name__} constructed")


@pytest.mark.parametrize("name", FAILING)
def test_a_construction_that_fails_after_the_grid_is_converted_frees_it(name):
    grid, material = TrackedGrid("slab", 0.01, 11), MaterialProperty(1.0, 1000.0, 1000.0)
    for _ in range(40):
        fail_to_construct(FAILING[name], grid, material)
    gc.collect()
    assert len(grid.made) == 40 and not [ref for ref in grid.made if ref() is not None]


def test_a_construction_tried_again_frees_the_failed_attempt_and_keeps_its_own():
    class RefusingOnce(HeatTransferSolver):
        def __init__(self, *args):
            try:
                super().__init__(*args)
            except AttributeError:
                super().__init__(*args)

        def __setattr__(self, name, value):
            if vars(self).setdefault("_refused", False):
                return super().__setattr__(name, value)
            vars(self)["_refused"] = True
            raise AttributeError(f"{name} cannot be set yet")

    grid = TrackedGrid("slab", 0.01, 11)
    s = RefusingOnce(grid, MaterialProperty(1.0, 1000.0, 1000.0))
    gc.collect()
    assert [ref() is not None for ref in grid.made] == [False, True]
    assert s.solve(np.zeros(11), BC("dirichlet", 5.0), (0, 1), 0.5).T_final[-1] == 5.0


# A built solver initialised again, as a Python class's instance may be: (how, a call on the solver that
# gives it the state of the grid passed).
AGAIN = {
    "__init__": lambda s, grid, material: s.__init__(grid, material, "implicit"),
    "__setstate__": lambda s, grid, material: s.__setstate__(
        HeatTransferSolver(grid, material, "implicit").__getstate__()),
}


@pytest.mark.parametrize("how", AGAIN)
def test_a_built_solver_initialised_again_frees_its_state_and_holds_the_last(how):
    material = MaterialProperty(1.0, 1000.0, 1000.0)
    grids = [TrackedGrid("slab", 0.01, n) for n in (11, 15, 21)]
    s = HeatTransferSolver(grids[0], material)
    s.solve(np.zeros(11), BC("dirichlet", 5.0), (0, 1), 0.5)
    for grid in grids[1:]:
        AGAIN[how](s, grid, material)
    gc.collect()
    # Only the last grid's Laplacian is still held (by the solver's converted copy of it).
    assert [any(ref() is not None for ref in grid.made) for grid in grids] == [False, False, True]
    fresh = HeatTransferSolver(grids[-1], material, "implicit")
    args = (np.linspace(0.0, 10.0, 21), BC("convection", 25.0, 50.0), (0, 30), 1.0)
    np.testing.assert_array_equal(s.solve(*args).T_final, fresh.solve(*args).T_final)
    assert s.method == "implicit" and s._N == 21


def test_failed_constructions_on_a_large_grid_leave_memory_flat():
    grid, material = Geometry("slab", 1.0, 2000), MaterialProperty(1.0, 1000.0, 1000.0)  # about 80 kB per Laplacian
    fail_to_construct(Refusing, grid, material)
    gc.collect()
    tracemalloc.start()
    try:
        for _ in range(50):
            fail_to_construct(Refusing, grid, material)
        gc.collect()
        grown, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert grown < 200_000


# -------------------------------------------------------- non-finite inputs

NAN, INF = math.nan, math.inf


@pytest.mark.parametrize("method", ["explicit", "implicit", "crank_nicolson"])
@pytest.mark.parametrize(
    "T0, bc, dt, message",
    [
        (np.array([0.0] * 5 + [NAN] + [0.0] * 5), BC("dirichlet", 5.0), 0.5,
         "T_initial must hold finite temperatures, got nan at node 5"),
        (np.zeros(11), BC("dirichlet", NAN), 0.5, "Dirichlet surface temperature must be finite, got nan"),
        (np.zeros(11), BC("neumann", -INF), 0.5, "Neumann surface heat flux must be finite, got -inf"),
        (np.zeros(11), BC("convection", NAN, 20.0), 0.5, "Convection coefficient h must be finite, got nan"),
        (np.zeros(11), BC("convection", 10.0, INF), 0.5, "Ambient temperature T_inf must be finite, got inf"),
        (np.zeros(11), BC("convection", 10.0, lambda t: NAN if t > 1 else 20.0), 0.5,
         "Ambient temperature T_inf must be finite, got nan at t = 1.5 s"),
        (np.zeros(11), BC("dirichlet", 5.0), INF, "dt must be a finite number > 0, got inf"),
        (np.zeros(11), BC("dirichlet", 5.0), NAN, "dt must be a finite number > 0, got nan"),
    ],
)
def test_non_finite_inputs_are_named(method, T0, bc, dt, message):
    with pytest.raises(ValueError) as err:
        solver(method).solve(T0, bc, (0, 2), dt)
    assert str(err.value) == message


@pytest.mark.parametrize(
    "T0, bc, dt, message",
    [
        (np.array([0.0, INF] + [0.0] * 9), BC("dirichlet", 5.0), 0.5,
         "T_initial must hold finite temperatures, got inf at node 1"),
        (np.zeros(11), BC("dirichlet", NAN), 0.5, "Dirichlet surface temperature must be finite, got nan"),
        (np.zeros(11), BC("convection", 10.0, lambda t: INF), 0.5,
         "Ambient temperature T_inf must be finite, got inf at t = 0.0 s"),
        (np.zeros(11), BC("dirichlet", 5.0), NAN, "dt must be a finite number > 0, got nan"),
    ],
)
def test_non_finite_inputs_of_the_phase_change_run_are_named(T0, bc, dt, message):
    with pytest.raises(ValueError) as err:
        solver().solve_with_phase_change(T0, bc, (0, 2), dt, linear)
    assert str(err.value) == message


# ------------------------------------------------------------- None arguments

def test_scheme_entry_points_take_any_object_as_time():
    s = solver("explicit")
    with pytest.raises(TypeError, match="must be real number, not NoneType"):
        s._solve_explicit(np.zeros(11), BC("dirichlet", 1.0), None, 1.0, 0.5, None)
    sol = s._solve_explicit(np.zeros(11), BC("dirichlet", 1.0), 0, True, np.float32(0.5), None)
    assert sol.n_steps == 2 and sol.t[-1] == 1.0


def test_surface_rules_read_the_time_and_conductivity_only_where_they_use_them():
    s = solver("implicit", N=5)
    T, dirichlet = np.zeros(5), BC("dirichlet", 4.0)
    # A Dirichlet surface needs neither: None passes, as in a Python rule.
    assert s._apply_bc_explicit(T, dirichlet, None, None) == 4.0
    _, rhs = s._apply_bc_theta(s._I.copy(), np.zeros(5), None, dirichlet, None, None, None, None)
    assert rhs[-1] == 4.0
    s._build_enthalpy_system(np.zeros(5), T, BC("neumann", 0.0), None, 1.0, linear)
    # A callable T_inf gets the time as given.
    seen = []
    ambient = BC("convection", 10.0, lambda t: seen.append(t) or 20.0)
    s._apply_bc_explicit(T, ambient, 3, 1.0)
    assert seen == [3] and type(seen[0]) is int
    # T_inf is taken before h: a condition with both broken names the missing ambient temperature.
    ambient.T_inf, ambient.value = None, math.nan
    for rule in (lambda: s._apply_bc_explicit(T, ambient, 0.0, 1.0),
                 lambda: s._apply_bc_theta(s._I.copy(), np.zeros(5), None, ambient, 0.0, 1.0, None, None)):
        with pytest.raises(ValueError, match="^Convection BC requires T_inf"):
            rule()


# --------------------------------------------------------- allocation first

_HUGE_RUNS = """
import numpy as np
from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC, HeatTransferSolver, MaterialProperty

# 100,001 nodes and 10**7 steps: an 8 TB history, and hours of steps.
s = HeatTransferSolver(Geometry("slab", 0.01, 100_001), MaterialProperty(1.0, 1000.0, 1000.0), "implicit")
for run in (lambda: s.solve(np.zeros(100_001), BC("dirichlet", 1.0), (0, 1e7), 1.0),
            lambda: s.solve_with_phase_change(np.zeros(100_001), BC("dirichlet", 1.0), (0, 1e7), 1.0,
                                              lambda T: 1000.0 * T)):
    try:
        run()
    except MemoryError as e:
        print(type(e).__module__.split(".")[0])
"""


def test_a_run_whose_history_cannot_be_held_fails_before_its_first_step():
    out = run_with_failing_allocations(_HUGE_RUNS)
    assert out.split() == ["numpy", "numpy"]  # NumPy's own MemoryError, from both schemes


# ------------------------------------------------- Ctrl-C and other threads

LONG_RUNS = {
    # forward Euler on 20,001 nodes, 200,000 steps (about 10 s uninterrupted)
    "explicit": lambda: HeatTransferSolver(Geometry("slab", 1.0, 20_001), MaterialProperty(1.0, 1000.0, 1000.0),
                                           "explicit").solve(np.zeros(20_001), BC("dirichlet", 1.0), (0, 200), 1e-3),
    # cached factor, 100 nodes, 3 million steps (history kept small: 2.4 GB of untouched zeros)
    "implicit cached": lambda: HeatTransferSolver(Geometry("slab", 1.0, 100), MaterialProperty(1.0, 1000.0, 1000.0),
                                                  "implicit").solve(np.zeros(100), BC("dirichlet", 1.0), (0, 3e6), 1.0),
    # assembled every step (a NumPy scalar boundary value), 100,000 steps
    "implicit per step": lambda: HeatTransferSolver(Geometry("slab", 1.0, 200), MaterialProperty(1.0, 1000.0, 1000.0),
                                                    "implicit").solve(np.zeros(200), BC("dirichlet", np.float32(1.0)),
                                                                      (0, 1e5), 1.0),
}


@pytest.mark.parametrize("run", LONG_RUNS)
def test_long_runs_hear_ctrl_c(run):
    t0 = time.perf_counter()
    with sigint_after(0.3), pytest.raises(KeyboardInterrupt):
        LONG_RUNS[run]()
    # Uninterrupted, each run takes 10 s or more; the margin covers set-up
    # and a loaded or sanitizer-instrumented machine.
    assert time.perf_counter() - t0 < 3.0


def test_other_threads_run_during_a_long_solve():
    s = HeatTransferSolver(Geometry("slab", 1.0, 100), MaterialProperty(1.0, 1000.0, 1000.0), "implicit")
    with ticking_thread(0.01) as ticks:
        time.sleep(0.05)
        start = time.perf_counter()
        s.solve(np.zeros(100), BC("dirichlet", 1.0), (0, 1e6), 1.0)  # about 0.5 s
        end = time.perf_counter()
    assert end - start > 0.2
    assert sum(start < t < end for t in ticks) >= 0.5 * (end - start) / 0.01
