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
#include "common/numpy_compat.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {

namespace {

// Cache entry parts: the right-hand operator and the factorised left-hand
// matrix, C++ objects inside the Python tuple (RHS_mat, lu, bc_rhs).
struct RhsOperator {
    explicit RhsOperator(Csr m) : matrix(std::move(m)), band(matrix) {}
    void multiply(const double* x, double* y) const {
        if (band.ok) {
            band.multiply(matrix, x, y);
        } else {
            matrix.multiply(x, y);
        }
    }
    Csr matrix;
    Banded3 band;
};
struct LuHandle {
    LuFactor lu;
};

nb::object int_array(const std::vector<std::int64_t>& v) {
    std::vector<double> as_double(v.begin(), v.end());  // indices are far below 2**53
    return nb::cast(to_numpy(std::move(as_double))).attr("astype")("int64");
}

nb::object scipy_csr(const Csr& a) {
    nb::object data = nb::cast(to_numpy(std::vector<double>(a.data)));
    return g_module.get("sp").attr("csr_matrix")(nb::make_tuple(data, int_array(a.indices), int_array(a.indptr)),
                                                 "shape"_a = nb::make_tuple(a.n, a.n));
}

SurfaceRow surface_row(const BcFields& bc, BcKind kind, double t, double dr, double k_surface, bool cached) {
    switch (kind) {
        case BcKind::Dirichlet:
            return dirichlet_row(py_float(bc.value()));
        case BcKind::Neumann:
            return neumann_row(cached ? py_float(bc.value()) : as_number(bc.value()), dr, k_surface);
        case BcKind::Convection: {
            nb::object t_inf = bc.T_inf();
            if (t_inf.is_none()) raise_value_error("Convection BC requires T_inf (ambient temperature)");
            const double ambient = cached ? py_float(t_inf) : ambient_at(bc, t);
            return convection_row(cached ? py_float(bc.value()) : as_number(bc.value()), ambient, dr, k_surface);
        }
    }
    return SurfaceRow{};
}

struct ThetaRun {
    GridData g;
    TimeGrid grid;
    std::vector<double> T;
};

nb::object finish(ThetaRun& run, PyArray& current, bool arrays, std::vector<double>&& center,
                  std::vector<double>&& surface, nb::handle label) {
    const auto rows = static_cast<std::size_t>(run.grid.n_steps) + 1;
    const auto N = static_cast<std::size_t>(run.g.N);
    nb::object final_profile = arrays ? current.obj : array_from(std::move(run.T)).obj;
    return g_module.get("Solution")(
        "t"_a = array_from(std::vector<double>(run.grid.t)).obj,
        // np.zeros maps untouched zero pages: a long run's history costs nothing until read.
        "T_history"_a = g_module.get("np").attr("zeros")(nb::make_tuple(rows, N)), "T_final"_a = final_profile,
        "T_center"_a = array_from(std::move(center)).obj, "T_surface"_a = array_from(std::move(surface)).obj,
        "method"_a = label, "n_steps"_a = run.grid.n_steps, "convergence_info"_a = nb::dict());
}

bool constant_boundary(const BcFields& bc) {
    nb::object t_inf = bc.T_inf();
    return plain_number(bc.value()) && (t_inf.is_none() || plain_number(t_inf));
}

nb::object solve_theta(nb::handle self, nb::handle T0, nb::handle bc, double t0, double tf, double dt, double theta,
                       nb::handle label, nb::handle callback) {
    ThetaRun run{grid_data(self), make_time_grid(t0, tf, dt), {}};
    nb::object as_float = attr_of(T0, "astype")(g_module.get("np").attr("float64"));
    run.T = profile_copy(as_float, run.g.N, "T0");
    const std::int64_t N = run.g.N;
    const std::int64_t last = N - 1;
    const auto n_steps = static_cast<std::size_t>(run.grid.n_steps);
    const double step = run.grid.dt;
    const MaterialAccess mat(attr_of(self, "_mat"));
    const BcFields fields(bc);
    const bool has_callback = !callback.is_none();
    std::vector<double> center(n_steps + 1), surface(n_steps + 1), next(static_cast<std::size_t>(N)),
        rhs(static_cast<std::size_t>(N));
    center[0] = run.T[0];
    surface[0] = run.T[last];
    const double rho = mat.rho();
    PyArray current;
    if (has_callback) current = array_from(std::vector<double>(run.T));
    double* Tp = has_callback ? current.data : run.T.data();

    auto advance = [&](std::size_t k, const std::vector<double>& solved) {
        PyArray fresh;
        if (has_callback) {
            fresh = array_from(std::vector<double>(solved));
            current = std::move(fresh);
            Tp = current.data;
        } else {
            std::copy(solved.begin(), solved.end(), run.T.begin());
        }
        Tp[0] = Tp[1];
        center[k + 1] = Tp[0];
        surface[k + 1] = Tp[last];
        if (has_callback) callback(pyfloat(run.grid.t[k] + step), current.obj);
    };

    if (mat.constant() && constant_boundary(fields)) {
        auto zero = [] { return 0.0; };
        const double k_c = mat.k(zero);
        const double cp_c = mat.cp(zero);
        nb::object value = fields.value();
        nb::object t_inf = fields.T_inf();
        // The material's constants are part of the key, so a solve after the
        // record is changed factorises the new system instead of reusing one
        // built for the old material.
        nb::object key = nb::make_tuple(theta, step, fields.type(), py_float(value),
                                        t_inf.is_none() ? nb::none() : pyfloat(py_float(t_inf)), k_c, rho, cp_c);
        nb::object cache = attr_of(self, "_theta_cache");
        nb::object entry = cache.attr("get")(key);
        if (entry.is_none()) {
            const double alpha = k_c / (rho * cp_c);
            const SurfaceRow row = surface_row(fields, bc_kind(fields.type()), 0.0, run.g.dr, k_c, true);
            Csr rhs_mat = identity_plus(*run.g.A, alpha, (1.0 - theta) * step, nullptr);
            Csr lhs = identity_plus(*run.g.A, alpha, -(theta * step), &row);
            nb::object lu = nb::cast(LuHandle{LuFactor(lhs)});
            entry = nb::make_tuple(nb::cast(RhsOperator(std::move(rhs_mat))), lu, row.rhs);
            cache[key] = entry;
        }
        const RhsOperator& op = nb::cast<const RhsOperator&>(entry[0]);
        const LuHandle& lu = nb::cast<const LuHandle&>(entry[1]);
        const double bc_rhs = as_number(entry[2]);
        if (op.matrix.n != N || lu.lu.n() != N) raise_value_error("cached factor does not match n_nodes");
        // A prescribed surface temperature is kept exactly (pivoting in the
        // factor would otherwise leave a rounding trace in the unit row).
        const bool pinned = bc_kind(fields.type()) == BcKind::Dirichlet;
        for (std::size_t k = 0; k < n_steps; ++k) {
            op.multiply(Tp, rhs.data());
            rhs[last] = bc_rhs;
            lu.lu.solve(rhs.data(), next.data());
            if (pinned) next[last] = bc_rhs;
            advance(k, next);
        }
        return finish(run, current, has_callback, std::move(center), std::move(surface), label);
    }

    nb::object apply = attr_of(self, "_apply_bc_theta");
    const bool bc_native = is_native_method(self, "_apply_bc_theta");
    for (std::size_t k = 0; k < n_steps; ++k) {
        const double t_end = run.grid.t[k] + step;
        const double mean = np_mean(Tp, N);
        const double k_s = mat.k([&] { return mean; });
        const double cp_s = mat.cp([&] { return mean; });
        const double alpha = k_s / (rho * cp_s);
        Csr rhs_mat = identity_plus(*run.g.A, alpha, (1.0 - theta) * step, nullptr);
        rhs_mat.multiply(Tp, rhs.data());
        Csr lhs;
        bool pinned = false;
        if (bc_native) {
            const SurfaceRow row = surface_row(fields, bc_kind(fields.type()), t_end, run.g.dr, k_s, false);
            lhs = identity_plus(*run.g.A, alpha, -(theta * step), &row);
            rhs[last] = row.rhs;
            pinned = !row.has_lower;
        } else {
            PyArray rhs_arr = array_from(std::vector<double>(rhs));
            PyArray T_arr = has_callback ? current : array_from(std::vector<double>(Tp, Tp + N));
            nb::object out = apply(scipy_csr(identity_plus(*run.g.A, alpha, -(theta * step), nullptr)), rhs_arr.obj,
                                   T_arr.obj, bc, pyfloat(t_end), pyfloat(k_s), pyfloat(step), pyfloat(theta));
            lhs = csr_from_scipy(out[0], N);
            const std::vector<double> returned = profile_copy(out[1], N, "RHS");
            std::copy(returned.begin(), returned.end(), rhs.begin());
        }
        LuFactor(lhs).solve(rhs.data(), next.data());
        if (pinned) next[last] = rhs[last];
        advance(k, next);
    }
    return finish(run, current, has_callback, std::move(center), std::move(surface), label);
}

nb::object solve_theta_entry(nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf,
                             nb::handle dt, nb::handle theta, nb::handle label, nb::handle callback) {
    return solve_theta(self, T0, bc, as_number(t0), as_number(tf), as_number(dt), as_number(theta), label, callback);
}

nb::object forward(nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0, nb::handle tf, nb::handle dt,
                   nb::handle callback, double theta, const char* label) {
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
    if (PyObject_SetItem(RHS.ptr(), index.ptr(), pyfloat(0.0).ptr()) < 0) throw nb::python_error();
    const BcFields fields(bc);
    const BcKind kind = bc_kind(fields.type());
    nb::object rhs_value;
    SurfaceRow row;
    if (kind == BcKind::Dirichlet) {
        rhs_value = fields.value();
        row = SurfaceRow{false, 0.0, 0.0};
    } else {
        row = surface_row(fields, kind, as_number(t), g.dr, as_number(k_surface), false);
        rhs_value = pyfloat(row.rhs);
    }
    // Rows 0..N-2 as the caller stored them, then the new surface row.
    const Csr out = identity_plus(lhs, 0.0, 0.0, &row);
    Csr merged;
    merged.n = g.N;
    merged.indptr.assign(lhs.indptr.begin(), lhs.indptr.begin() + i + 1);
    merged.indices.assign(lhs.indices.begin(), lhs.indices.begin() + lhs.indptr[i]);
    merged.data.assign(lhs.data.begin(), lhs.data.begin() + lhs.indptr[i]);
    for (std::int64_t p = out.indptr[i]; p < out.indptr[i + 1]; ++p) {
        merged.indices.push_back(out.indices[p]);
        merged.data.push_back(out.data[p]);
    }
    merged.indptr.push_back(static_cast<std::int64_t>(merged.data.size()));
    if (PyObject_SetItem(RHS.ptr(), index.ptr(), rhs_value.ptr()) < 0) throw nb::python_error();
    return nb::make_tuple(scipy_csr(merged), RHS);
}

}  // namespace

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
    cls.def("_solve_theta", &solve_theta_entry, "T0"_a.none(), "bc"_a.none(), "t0"_a.none(), "tf"_a.none(),
            "dt"_a.none(), "theta"_a.none(), "label"_a.none(), "callback"_a.none());
    cls.def("_apply_bc_theta", &apply_bc_theta, "LHS"_a.none(), "RHS"_a.none(), "T"_a.none(), "bc"_a.none(),
            "t"_a.none(), "k_surface"_a.none(), "dt"_a.none(), "theta"_a.none());
}

void bind_theta_types(nb::module_& m) {
    nb::class_<RhsOperator>(m, "_RhsOperator", "I + (1 - θ)·Δt·D of a cached theta system (CSR).")
        .def_prop_ro("shape", [](const RhsOperator& o) { return nb::make_tuple(o.matrix.n, o.matrix.n); })
        .def("dot", [](const RhsOperator& o, nb::handle x) {
            const std::vector<double> v = profile_copy(x, o.matrix.n, "x");
            std::vector<double> y(v.size());
            o.multiply(v.data(), y.data());
            return array_from(std::move(y)).obj;
        });
    nb::class_<LuHandle>(m, "_SparseLU", "Sparse LU factor of a cached theta system's left-hand matrix.")
        .def_prop_ro("shape", [](const LuHandle& h) { return nb::make_tuple(h.lu.n(), h.lu.n()); })
        .def("solve", [](const LuHandle& h, nb::handle b) {
            const std::vector<double> v = profile_copy(b, h.lu.n(), "b");
            std::vector<double> x(v.size());
            h.lu.solve(v.data(), x.data());
            return array_from(std::move(x)).obj;
        });
}

std::vector<const char*> theta_method_names() { return {"_apply_bc_theta"}; }

}  // namespace pelorand::ostivar
