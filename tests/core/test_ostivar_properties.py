"""Conduction solver: the maximum principle of every scheme, on random problems.

Without sources, no node may leave the range spanned by the initial profile
and the boundary temperatures: the explicit scheme within its stability limit,
Crank-Nicolson within the step where its right-hand operator stays positive,
the implicit and enthalpy schemes at any step.
"""
import numpy as np
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from pelorand.core.geometry import Geometry
from pelorand.core.ostivar import BoundaryCondition as BC
from pelorand.core.ostivar import HeatTransferSolver, MaterialProperty

temperatures = st.floats(-200.0, 1500.0, allow_nan=False)


@st.composite
def problems(draw, scheme):
    shape = draw(st.sampled_from(["slab", "cylinder", "sphere"]))
    geo = Geometry(shape, draw(st.floats(1e-3, 1.0)), draw(st.integers(3, 14)))
    T0 = np.array(draw(st.lists(temperatures, min_size=geo.n_nodes, max_size=geo.n_nodes)))
    kind = draw(st.sampled_from(["dirichlet", "convection", "insulated"]))
    T_bc = draw(temperatures)
    bc = {"dirichlet": BC("dirichlet", T_bc), "convection": BC("convection", draw(st.floats(0.1, 1e5)), T_bc),
          "insulated": BC("neumann", 0.0)}[kind]
    bounds = np.append(T0, T_bc) if kind != "insulated" else T0
    k, rho, c = draw(st.floats(0.05, 400.0)), draw(st.floats(10.0, 2e4)), draw(st.floats(100.0, 5000.0))
    # Fourier number of one step on this grid
    fo_max = {"explicit": 0.5 if geo.n == 0 else 0.25, "crank_nicolson": 1.0 / (geo.n + 1)}.get(scheme, 1e4)
    fo = draw(st.floats(1e-3, fo_max)) * (1 - 1e-9)
    dt = fo * geo.node_spacing() ** 2 * rho * c / k
    n_steps = draw(st.integers(1, 40))
    watch = draw(st.booleans())  # a callback sees every step (the paths that call Python)
    return geo, MaterialProperty(k, rho, c), T0, bc, dt, n_steps, watch, (bounds.min(), bounds.max())


def check(run, bounds):
    lo, hi = bounds
    tol = 1e-7 * max(1.0, hi - lo)
    seen = []
    sol = run(lambda t, T: seen.append((T.min(), T.max())))
    for values in (sol.T_final, sol.T_center, sol.T_surface, *[np.array(s) for s in seen]):
        assert values.min() >= lo - tol and values.max() <= hi + tol


def scheme_property(scheme):
    @settings(max_examples=60, deadline=None, suppress_health_check=[HealthCheck.too_slow])
    @given(problems(scheme))
    def prop(problem):
        geo, mat, T0, bc, dt, n, watch, bounds = problem
        method = "implicit" if scheme == "enthalpy" else scheme
        s = HeatTransferSolver(geo, mat, method)
        span = (0.0, n * dt)
        if scheme == "enthalpy":
            c = mat.cp
            check(lambda cb: s.solve_with_phase_change(T0, bc, span, dt, lambda T: c * T, cb if watch else None),
                  bounds)
        else:
            check(lambda cb: s.solve(T0, bc, span, dt, cb if watch else None), bounds)

    return prop


test_explicit_keeps_the_maximum_principle = scheme_property("explicit")
test_implicit_keeps_the_maximum_principle = scheme_property("implicit")
test_crank_nicolson_keeps_the_maximum_principle = scheme_property("crank_nicolson")
test_enthalpy_scheme_keeps_the_maximum_principle = scheme_property("enthalpy")
