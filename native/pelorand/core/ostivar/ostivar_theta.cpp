// Implicit (theta = 1) and Crank-Nicolson (theta = 0.5) schemes. Runs with
// constant properties and a constant surface condition reuse one sparse LU
// factor per distinct system, kept in the solver's `_theta_cache` dict; other
// runs assemble and solve a fresh system every step.
#include "ostivar_theta.hpp"

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/arrays.hpp"
#include "common/interrupt.hpp"
#include "common/numpy_compat.hpp"
#include "common/protocol.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {

namespace {

// Cache entry parts: the right-hand operator and the factorised left-hand
// matrix, C++ objects inside the Python tuple (RHS_mat, lu, bc_rhs).
struct RhsOperator {
    // `band` is built from the member `matrix`, not from `m`, which has been moved from by then.
    // Members initialise in declaration order, so `matrix` must stay declared ahead of `band`.
    explicit RhsOperator(Csr m) : matrix(std::move(m)), band(matrix) {}
    void multiply(const double* x, double* y, std::size_t size) const {
        if (band.ok) {
            // The banded product still takes `matrix` as an argument, so the two members have to
            // stay together and unchanged after construction.
            band.multiply(matrix, x, y, size);
        } else {
            matrix.multiply(x, y, size);
        }
    }
    Csr matrix;
    Banded3 band;
};
struct LuHandle {
    LuFactor lu;
};

nb::object int_array(const std::vector<std::int64_t>& v) {
    // Indices travel as float64 and are turned back into int64 on the NumPy side, which is exact
    // for integers of this size.
    std::vector<double> as_double(v.begin(), v.end());  // indices are far below 2**53
    return nb::cast(to_numpy(std::move(as_double))).attr("astype")("int64");
}

// Builds the SciPy matrix from copies, so `a` stays usable. The shape is passed explicitly because
// SciPy would otherwise infer the column count from the largest index: a 3×3 matrix with an empty
// last column would come out as 3×2.
nb::object scipy_csr(const Csr& a) {
    nb::object data = nb::cast(to_numpy(std::vector<double>(a.data)));
    return g_module.get("sp").attr("csr_matrix")(nb::make_tuple(data, int_array(a.indices), int_array(a.indptr)),
                                                 "shape"_a = nb::make_tuple(a.n, a.n));
}

// Evaluates only what the kind needs: a Dirichlet row never reads the conductivity, and only
// convection uses `t`. Values are read into locals first because C++ leaves the evaluation order
// of function arguments unspecified, and each read may raise its own error.
SurfaceRow surface_row(const BcFields& bc, BcKind kind, const RuleNumber& t, double dr, const RuleNumber& k_surface) {
    switch (kind) {
        case BcKind::Dirichlet:
            return dirichlet_row(bc_value(bc, kind));
        case BcKind::Neumann: {
            const double q = bc_value(bc, kind);
            return neumann_row(q, dr, k_surface.value());
        }
        case BcKind::Convection: {
            // T∞ (the callable at t), then h, then the conductivity.
            const double t_inf = ambient_at(bc, t);
            const double h = bc_value(bc, kind);
            return convection_row(h, t_inf, dr, k_surface.value());
        }
    }
    // Reached only when `kind` holds none of the three enumerators.
    return SurfaceRow{};
}

// True when the condition can be reduced to one fixed row. An ambient temperature given as a
// callable makes this false and sends the run to the step-by-step assembly.
bool constant_boundary(const BcFields& bc) {
    nb::object t_inf = bc.T_inf();
    return plain_number(bc.value()) && (t_inf.is_none() || plain_number(t_inf));
}

// The steps of the cached path without a callback: one product, one solve.
void cached_steps(const RhsOperator& op, const LuHandle& lu, double bc_rhs, bool pinned, std::int64_t n_steps,
                  std::vector<double>& T, const History& history, Checkpoint& checkpoint) {
    const std::size_t n = T.size();
    const std::size_t last = n - 1;
    // Both buffers are allocated once and reused by every step. The profile needs at least two
    // nodes, since the centre is copied from node 1.
    std::vector<double> rhs(n), next(n);
    for (std::int64_t k = 0; k < n_steps; ++k) {
        op.multiply(T.data(), rhs.data(), n);
        // The product filled the last entry from the ordinary operator row; the surface equation
        // has its own right-hand side, so it must be overwritten after the product and before the
        // solve.
        rhs[last] = bc_rhs;
        lu.lu.solve(rhs.data(), next.data(), n);
        if (pinned) next[last] = bc_rhs;
        // The centre takes its neighbour's value, a zero gradient there. Doing this before the
        // swap means that the history and the next product both see it.
        next[0] = next[1];
        // After the swap `T` holds the new profile and `next` the old one as scratch. `T` is the
        // caller's vector, so the final profile is already in place when the loop ends.
        T.swap(next);
        history.center[k + 1] = T[0];
        history.surface[k + 1] = T[last];
        checkpoint();
    }
}

// Runs one of two loops: the cached one, with a single factor for the whole run, or the general
// one, which rebuilds the system each step. Both record the initial state at index 0 and step k at
// index k + 1.
nb::object solve_theta(nb::handle self, nb::handle T0, nb::handle bc, double t0, double tf, double dt, double theta,
                       nb::handle label, nb::handle callback) {
    GridData g = grid_data(self);
    const TimeGrid grid = make_time_grid(t0, tf, dt);
    nb::object as_float = attr_of(T0, "astype")(g_module.get("np").attr("float64"));
    std::vector<double> T = profile_copy(as_float, g.N, "T0");
    check_finite_profile(T, "T0");
    const std::int64_t N = g.N;
    const auto nodes = static_cast<std::size_t>(N);
    const std::int64_t last = N - 1;
    const auto n_steps = static_cast<std::size_t>(grid.n_steps);
    const double step = grid.dt;
    RunArrays out(grid, nodes);
    const History history = out.record();
    const MaterialAccess mat(attr_of(self, "_mat"));
    const BcFields fields(bc);
    const bool has_callback = !callback.is_none();
    std::vector<double> next(nodes), rhs(nodes);
    history.center[0] = T[0];
    history.surface[0] = T[last];
    const double rho = mat.rho();
    PyArray current;
    // With a callback the state lives in a NumPy array that Python can see, otherwise in `T`. `Tp`
    // points at whichever is current, and the initial state is not reported to the callback.
    if (has_callback) current = array_from(std::vector<double>(T));
    double* Tp = has_callback ? current.data : T.data();

    auto advance = [&](std::size_t k, const std::vector<double>& solved) {
        if (has_callback) {
            // A new array for each step keeps profiles that the callback stored earlier from
            // changing. Since `Tp` reads the same array that the callback receives, in-place edits
            // made there enter the next step, but not the history already recorded.
            current = array_from(std::vector<double>(solved));
            Tp = current.data;
        } else {
            // Copied rather than swapped, because `Tp` still points into the buffer of `T`.
            std::copy(solved.begin(), solved.end(), T.begin());
        }
        Tp[0] = Tp[1];
        history.center[k + 1] = Tp[0];
        history.surface[k + 1] = Tp[last];
        if (has_callback) callback(pyfloat(grid.t[k] + step), current.obj);
    };
    auto finish = [&]() {
        // Moves `T` out, so this may run only once and as the last use of the state. With a
        // callback, the result is the very array last passed to it.
        nb::object final_profile = has_callback ? current.obj : array_from(std::move(T)).obj;
        return g_module.get("Solution")("t"_a = out.t.obj, "T_history"_a = out.history.obj,
                                        "T_final"_a = final_profile, "T_center"_a = out.center.obj,
                                        "T_surface"_a = out.surface.obj, "method"_a = label,
                                        "n_steps"_a = grid.n_steps, "convergence_info"_a = nb::dict());
    };

    if (mat.constant() && constant_boundary(fields)) {
        // The property accessors take a function that supplies the temperature; for constant
        // properties a stub is enough.
        auto zero = [] { return 0.0; };
        const double k_c = mat.k(zero);
        const double cp_c = mat.cp(zero);
        const BcKind kind = bc_kind(fields.type());
        // T∞ before h, as the surface row reads them.
        if (kind == BcKind::Convection) ambient_at(fields, 0.0);  // absent or non-finite: the condition's own error
        const double value = bc_value(fields, kind);
        nb::object t_inf = fields.T_inf();
        const double t_inf_value = t_inf.is_none() ? 0.0 : py_float(t_inf);
        // The material's constants are part of the key, so a solve after the
        // record is changed factorises the new system instead of reusing one
        // built for the old material.
        nb::object key = nb::make_tuple(theta, step, fields.type(), value,
                                        t_inf.is_none() ? nb::none() : pyfloat(t_inf_value), k_c, rho, cp_c);
        nb::object cache = attr_of(self, "_theta_cache");
        nb::object entry = cache.attr("get")(key);
        if (entry.is_none()) {
            const double alpha = k_c / (rho * cp_c);
            // Time 0.0 is good for the whole run here, because a callable ambient temperature has
            // already been excluded.
            const SurfaceRow row = surface_row(fields, kind, 0.0, g.dr, k_c);
            // The explicit share of the step goes right, the implicit share left with opposite
            // sign. With theta = 0.5 and a step of 10 s the factors are +5 and -5; with theta = 1
            // they are 0 and -10, so the product just returns the old profile.
            Csr rhs_mat = identity_plus(*g.A, alpha, (1.0 - theta) * step, nullptr);
            Csr lhs = identity_plus(*g.A, alpha, -(theta * step), &row);
            nb::object lu = nb::cast(LuHandle{LuFactor(lhs)});
            // Stored only after the factorisation has succeeded, so an exception leaves no partial
            // entry in the cache.
            entry = nb::make_tuple(nb::cast(RhsOperator(std::move(rhs_mat))), lu, row.rhs);
            cache[key] = entry;
        }
        // Unpacked into owned references, as `RHS_mat, lu, bc_rhs = entry`
        // would: the run keeps both operators alive whatever the callback or
        // another thread does to the cache or to the entry (a list can be
        // emptied), also while the steps run without the GIL.
        const auto [op_obj, lu_obj, bc_rhs_obj] = unpack<3>(entry);
        // These references point into objects owned by `op_obj` and `lu_obj`, which must outlive
        // both loops below.
        const RhsOperator& op = nb::cast<const RhsOperator&>(op_obj);
        const LuHandle& lu = nb::cast<const LuHandle&>(lu_obj);
        const double bc_rhs = as_number(bc_rhs_obj);
        // The dict can be reached from Python, and the product and solve work on raw pointers of
        // length N, so the sizes are compared before the first step.
        if (op.matrix.n != N || lu.lu.n() != N) raise_value_error("cached factor does not match n_nodes");
        // A prescribed surface temperature is kept exactly (pivoting in the
        // factor would otherwise leave a rounding trace in the unit row).
        const bool pinned = kind == BcKind::Dirichlet;
        if (!has_callback) {
            {
                // The steps touch no Python objects, so the GIL can be released. The inner scope
                // ends before `finish`, which creates Python objects and needs the GIL again.
                ReleasedGil gil;
                cached_steps(op, lu, bc_rhs, pinned, grid.n_steps, T, history, gil);
            }
            return finish();
        }
        SignalPoll poll;
        for (std::size_t k = 0; k < n_steps; ++k) {
            op.multiply(Tp, rhs.data(), nodes);
            rhs[last] = bc_rhs;
            lu.lu.solve(rhs.data(), next.data(), nodes);
            if (pinned) next[last] = bc_rhs;
            advance(k, next);
            poll();
        }
        return finish();
    }

    // Looked up through the instance so that a replacement made in Python takes effect. Both
    // lookups happen once, so replacing the method during the run changes nothing until the next
    // solve.
    nb::object apply = attr_of(self, "_apply_bc_theta");
    const bool bc_native = is_native_method(self, "_apply_bc_theta");
    SignalPoll poll;
    for (std::size_t k = 0; k < n_steps; ++k) {
        // Properties, the ambient temperature and the callback may have run
        // Python code since the grid was read: read it again.
        g = grid_for(self, nodes);
        // The surface condition is taken at the end of the step for every theta, Crank-Nicolson
        // included.
        const double t_end = grid.t[k] + step;
        // Properties are evaluated at the mean of the profile before the step, giving one
        // diffusivity for all nodes. The system therefore stays linear and needs one solve,
        // without iteration.
        const double mean = np_mean(Tp, N);
        const double k_s = mat.k([&] { return mean; });
        const double cp_s = mat.cp([&] { return mean; });
        const double alpha = k_s / (rho * cp_s);
        Csr rhs_mat = identity_plus(*g.A, alpha, (1.0 - theta) * step, nullptr);
        rhs_mat.multiply(Tp, rhs.data(), nodes);
        Csr lhs;
        bool pinned = false;
        if (bc_native) {
            const SurfaceRow row = surface_row(fields, bc_kind(fields.type()), t_end, g.dr, k_s);
            lhs = identity_plus(*g.A, alpha, -(theta * step), &row);
            rhs[last] = row.rhs;
            // A row without a coupling to the inner neighbour is a prescribed temperature, which
            // is restored exactly after the solve.
            pinned = !row.has_lower;
        } else {
            // The replacement method gets copies of the right-hand side and, without a callback,
            // of the profile. Its matrix still has the ordinary last row; it must return the
            // finished pair (LHS, RHS), which is read back below. `pinned` stays false, so the
            // solved surface value is kept as it is.
            PyArray rhs_arr = array_from(std::vector<double>(rhs));
            PyArray T_arr = has_callback ? current : array_from(std::vector<double>(Tp, Tp + N));
            nb::object result = apply(scipy_csr(identity_plus(*g.A, alpha, -(theta * step), nullptr)), rhs_arr.obj,
                                      T_arr.obj, bc, pyfloat(t_end), pyfloat(k_s), pyfloat(step), pyfloat(theta));
            lhs = csr_from_scipy(result[0], N);
            const std::vector<double> returned = profile_copy(result[1], N, "RHS");
            std::copy(returned.begin(), returned.end(), rhs.begin());
        }
        // The factor is a temporary used for this step alone, as the diffusivity and the surface
        // row may differ in the next one.
        LuFactor(lhs).solve(rhs.data(), next.data(), nodes);
        if (pinned) next[last] = rhs[last];
        advance(k, next);
        poll();
    }
    return finish();
}

nb::object solve_theta_entry(nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf,
                             nb::handle dt, nb::handle theta, nb::handle label, nb::handle callback) {
    // Each number is converted in its own statement, which fixes the order in which unsuitable
    // arguments raise.
    const double start = as_number(t0);
    const double end = as_number(tf);
    const double step = as_number(dt);
    return solve_theta(self, T0, bc, start, end, step, as_number(theta), label, callback);
}

nb::object forward(nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf, nb::handle dt,
                   nb::handle callback, double theta, const char* label) {
    // Goes through the Python attribute instead of calling the C++ function, so an overridden
    // `_solve_theta` serves both public schemes.
    return attr_of(self, "_solve_theta")(T0, bc, t0, tf, dt, "theta"_a = theta, "label"_a = label,
                                         "callback"_a = callback);
}

// The surface row written into a SciPy system: LHS row N-1 replaced (on a
// copy), RHS[N-1] assigned in place as Python item assignment would.
nb::object apply_bc_theta(nb::handle self, nb::handle LHS, nb::handle RHS, nb::handle, nb::handle bc, nb::handle t,
                          nb::handle k_surface, nb::handle, nb::handle) {
    const GridData g = grid_data(self);
    const std::int64_t i = g.N - 1;
    Csr lhs = csr_from_scipy(LHS, g.N);
    nb::object index = nb::steal(PyLong_FromLongLong(i));
    // This provisional zero makes an RHS that cannot be assigned fail before the boundary
    // condition is evaluated. If the condition then raises, the zero remains in the last entry.
    if (PyObject_SetItem(RHS.ptr(), index.ptr(), pyfloat(0.0).ptr()) < 0) throw nb::python_error();
    const BcFields fields(bc);
    const BcKind kind = bc_kind(fields.type());
    nb::object rhs_value;
    SurfaceRow row;
    if (kind == BcKind::Dirichlet) {
        bc_value(fields, kind);  // a NaN or infinite temperature is an error, not a row
        // The caller's own object is stored, not a converted double, so RHS applies its usual item
        // conversion. `row` then serves only for the matrix entries.
        rhs_value = fields.value();
        row = SurfaceRow{false, 0.0, 0.0};
    } else {
        row = surface_row(fields, kind, RuleNumber(t), g.dr, RuleNumber(k_surface));
        rhs_value = pyfloat(row.rhs);
    }
    // Rows 0..N-2 as the caller stored them, then the new surface row.
    const Csr out = identity_plus(lhs, 0.0, 0.0, &row);
    // Only row `i` of `out` is used; its other rows are not the caller's, so the result is
    // stitched together from both matrices.
    Csr merged;
    merged.n = g.N;
    // Copies the starts of rows 0 to i, and the closing offset is pushed after the new row. For N
    // = 4 and offsets 0, 2, 5, 8, 10 this keeps 0, 2, 5, 8 and the first 8 entries; a two-entry
    // surface row closes at 10, a one-entry row at 9.
    merged.indptr.assign(lhs.indptr.begin(), lhs.indptr.begin() + i + 1);
    merged.indices.assign(lhs.indices.begin(), lhs.indices.begin() + lhs.indptr[i]);
    merged.data.assign(lhs.data.begin(), lhs.data.begin() + lhs.indptr[i]);
    for (std::int64_t p = out.indptr[i]; p < out.indptr[i + 1]; ++p) {
        merged.indices.push_back(out.indices[p]);
        merged.data.push_back(out.data[p]);
    }
    merged.indptr.push_back(static_cast<std::int64_t>(merged.data.size()));
    if (PyObject_SetItem(RHS.ptr(), index.ptr(), rhs_value.ptr()) < 0) throw nb::python_error();
    // The matrix is new, while RHS is the same object that was passed in, already modified.
    return nb::make_tuple(scipy_csr(merged), RHS);
}

}  // namespace

// `.none()` lets None pass the binding layer, so the functions themselves decide how to treat it.
// Both schemes differ only in the theta and label they forward.
void bind_theta(nb::class_<SolverCore>& cls) {
    cls.def(
        "_solve_implicit",
        [](nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf, nb::handle dt,
           nb::handle callback) { return forward(self, T0, bc, t0, tf, dt, callback, 1.0, "implicit"); },
        "T0"_a.none(), "bc"_a.none(), "t0"_a.none(), "tf"_a.none(), "dt"_a.none(), "callback"_a.none());
    cls.def(
        "_solve_crank_nicolson",
        [](nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf, nb::handle dt,
           nb::handle callback) { return forward(self, T0, bc, t0, tf, dt, callback, 0.5, "crank_nicolson"); },
        "T0"_a.none(), "bc"_a.none(), "t0"_a.none(), "tf"_a.none(), "dt"_a.none(), "callback"_a.none());
    // The names `theta`, `label` and `callback` must match the keywords that `forward` passes.
    cls.def("_solve_theta", &solve_theta_entry, "T0"_a.none(), "bc"_a.none(), "t0"_a.none(), "tf"_a.none(),
            "dt"_a.none(), "theta"_a.none(), "label"_a.none(), "callback"_a.none());
    // The order of these arguments must match the positional call in the stepping loop. `T`, `dt`
    // and `theta` are accepted for that call but not used by the native form.
    cls.def("_apply_bc_theta", &apply_bc_theta, "LHS"_a.none(), "RHS"_a.none(), "T"_a.none(), "bc"_a.none(),
            "t"_a.none(), "k_surface"_a.none(), "dt"_a.none(), "theta"_a.none());
}

// Must run before the first cached solve: nanobind can convert the two structs into Python objects
// only once their types are registered.
void bind_theta_types(nb::module_& m) {
    bind_class<RhsOperator>(m, "_RhsOperator", "I + (1 - θ)·Δt·D of a cached theta system (CSR).")
        .def_prop_ro("shape", [](const RhsOperator& o) { return nb::make_tuple(o.matrix.n, o.matrix.n); })
        .def("dot", [](const RhsOperator& o, nb::handle x) {
            // The input is copied to a vector of the operator's size, so the raw-pointer product
            // has matching lengths; the result is a new array.
            const std::vector<double> v = profile_copy(x, o.matrix.n, "x");
            std::vector<double> y(v.size());
            o.multiply(v.data(), y.data(), y.size());
            return array_from(std::move(y)).obj;
        }, "x"_a.none());
    bind_class<LuHandle>(m, "_SparseLU", "Sparse LU factor of a cached theta system's left-hand matrix.")
        .def_prop_ro("shape", [](const LuHandle& h) { return nb::make_tuple(h.lu.n(), h.lu.n()); })
        .def("solve", [](const LuHandle& h, nb::handle b) {
            // The right-hand side is copied as well, so the caller's array is left unchanged by
            // the solve.
            const std::vector<double> v = profile_copy(b, h.lu.n(), "b");
            std::vector<double> x(v.size());
            h.lu.solve(v.data(), x.data(), x.size());
            return array_from(std::move(x)).obj;
        }, "b"_a.none());
}

// Lists the method whose native state the stepping loop queries with `is_native_method`; the names
// must agree. The pointers refer to string literals and stay valid for the life of the program.
std::vector<const char*> theta_method_names() { return {"_apply_bc_theta"}; }

}  // namespace pelorand::ostivar
