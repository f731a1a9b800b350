// Enthalpy-method phase change: the specific enthalpy H of every node is the
// state; temperatures come from the caller's curve H(T).
//
// Linear form of each step: the conduction term is driven by the
// temperatures the new enthalpies stand for, linearised about the
// start-of-step temperature T:
//     T* = T + (H_new - H_curve(T))/c,
// c being the curve's slope at T (central difference). Rows 0..N-2 read
//     H_new - Δt·(k/ρ)·A·(H_new/c) = H + Δt·(k/ρ)·A·(T - H_curve(T)/c),
// which for H = c·T is exactly the fully implicit scheme with α = k/(ρc),
// whatever the reported T lags behind H by the 50 K limit (writing T* from
// the carried H instead would drive conduction with the lag and push nodes
// out of the physical range). The surface rows impose the temperature rows
// of the theta scheme on T*; a prescribed surface temperature is T* there.
// The inversion H -> T is a bracketed search per node (see invert_curve),
// started at T*, so one curve call settles every node where the curve is
// linear between T and the root.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/arrays.hpp"
#include "common/interrupt.hpp"
#include "common/numpy_compat.hpp"
#include "common/run_buffers.hpp"
#include "ostivar_binding.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {

namespace {

constexpr double kSlopeStep = 1e-3;         // K, half-width of the slope difference
constexpr double kEnergyTolerance = 1e-3;   // closure of the energy balance, relative to its scale

// The caller's curve on an array of temperatures, values checked.
struct CurveCall {
    nb::handle curve;
    std::vector<double> operator()(const std::vector<double>& T) const {
        PyArray arg = array_from(std::vector<double>(T));
        nb::object out = curve(arg.obj);
        Float64View view(out);
        if (view.size() != T.size()) {
            raise_value_error("H_T_curve must return one enthalpy per temperature: " + std::to_string(T.size()) +
                              " expected, got " + std::to_string(view.size()));
        }
        std::vector<double> H(view.data(), view.data() + view.size());
        for (std::size_t i = 0; i < H.size(); ++i) {
            if (!std::isfinite(H[i])) {
                raise_value_error("H_T_curve returned a non-finite enthalpy " + py_repr(H[i]) + " at T = " +
                                  py_repr(T[i]) + " °C");
            }
        }
        return H;
    }
    // Element 0 of the curve at a one-element array, whatever the length of
    // what it returns (a curve may broadcast against per-node data).
    double first(double T) const {
        PyArray arg = array_from(std::vector<double>{T});
        nb::object out = curve(arg.obj);
        Float64View view(out);
        if (view.size() == 0) raise_value_error("H_T_curve returned no enthalpy for T = " + py_repr(T) + " °C");
        const double H = view.data()[0];
        if (!std::isfinite(H)) {
            raise_value_error("H_T_curve returned a non-finite enthalpy " + py_repr(H) + " at T = " + py_repr(T) +
                              " °C");
        }
        return H;
    }
};

void curve_trampoline(void* ctx, const std::vector<double>& T, std::vector<double>& H) {
    H = (*static_cast<const CurveCall*>(ctx))(T);
}

std::vector<double> to_temperature(const std::vector<double>& H, nb::handle curve, const std::vector<double>& T_guess) {
    CurveCall call{curve};
    const std::vector<double> H_guess = call(T_guess);
    return invert_curve(H, T_guess, H_guess, nullptr, &curve_trampoline, &call);
}

struct EnthalpySystem {
    Csr lhs;
    std::vector<double> rhs;
    double k = 0.0;
    bool pinned = false;
    // T* = H_new·inv_c + offset: the temperatures the step's conduction term
    // is written in (the heat that crossed the surface face is the one the
    // system moved between them, and they start the inversion).
    std::vector<double> inv_c, offset;
    std::vector<double> H_curve;  // the curve at the start-of-step temperatures
    std::vector<double> conduction_temperatures(const std::vector<double>& H_new) const {
        std::vector<double> out(H_new.size());
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = H_new[i] * inv_c[i] + offset[i];
        return out;
    }
};

EnthalpySystem build_system(nb::handle self, const GridData& g, const std::vector<double>& H,
                            const std::vector<double>& T, nb::handle bc, const RuleNumber& t, double dt,
                            nb::handle curve) {
    const std::int64_t N = g.N;
    const std::int64_t last = N - 1;
    require_nodes(H.size(), N, "enthalpy profile");
    require_nodes(T.size(), N, "temperature profile");
    const MaterialAccess mat(attr_of(self, "_mat"));
    const double rho = mat.rho();
    EnthalpySystem sys;
    sys.k = mat.k([&] { return np_mean(T.data(), N); });

    CurveCall call{curve};
    sys.H_curve = call(T);
    std::vector<double> up(T), down(T);
    for (std::int64_t i = 0; i < N; ++i) {
        up[i] += kSlopeStep;
        down[i] -= kSlopeStep;
    }
    const std::vector<double> H_up = call(up), H_down = call(down);
    sys.inv_c.resize(static_cast<std::size_t>(N));
    sys.offset.resize(static_cast<std::size_t>(N));
    std::vector<double>& inv_c = sys.inv_c;
    std::vector<double>& b = sys.offset;
    for (std::int64_t i = 0; i < N; ++i) {
        const double c = (H_up[i] - H_down[i]) / (up[i] - down[i]);
        if (!(std::isfinite(c) && c > 0.0)) {
            raise_value_error("H_T_curve must increase with temperature: slope " + py_repr(c) + " J/(kg·K) at T = " +
                              py_repr(T[i]) + " °C");
        }
        inv_c[i] = 1.0 / c;
        b[i] = T[i] - sys.H_curve[i] * inv_c[i];
    }
    const double rate = dt * sys.k / rho;

    const BcFields fields(bc);
    const BcKind kind = bc_kind(fields.type());
    SurfaceRow row;
    switch (kind) {
        case BcKind::Dirichlet: {
            const double value = bc_value(fields, kind);
            row = SurfaceRow{false, 0.0, call.first(value)};
            b[last] = value - row.rhs * inv_c[last];  // the pinned enthalpy stands for the prescribed temperature
            break;
        }
        case BcKind::Neumann:
            row = neumann_row(bc_value(fields, kind), g.dr, sys.k);
            break;
        case BcKind::Convection: {
            // T∞ (the callable at t), then h.
            const double t_inf = ambient_at(fields, t);
            const double h = bc_value(fields, kind);
            row = convection_row(h, t_inf, g.dr, sys.k);
            break;
        }
    }
    if (row.has_lower) {
        // T*[N-1] + m·T*[N-2] = s written in the enthalpies, scaled by c[N-1].
        const double m = row.lower;
        const double s = row.rhs;
        row.lower = m * inv_c[last - 1] / inv_c[last];
        row.rhs = (s - b[last] - m * b[last - 1]) / inv_c[last];
    }
    sys.pinned = !row.has_lower;
    sys.lhs = identity_plus_columns(*g.A, inv_c, -rate, &row);
    sys.rhs.resize(static_cast<std::size_t>(N));
    for (std::int64_t i = 0; i < last; ++i) sys.rhs[i] = H[i] + rate * g.A->row_dot(i, b.data());
    sys.rhs[last] = row.rhs;
    return sys;
}

nb::object scipy_matrix(const Csr& a) {
    std::vector<double> ptr(a.indptr.begin(), a.indptr.end()), idx(a.indices.begin(), a.indices.end());
    nb::object data = nb::cast(to_numpy(std::vector<double>(a.data)));
    nb::object indices = nb::cast(to_numpy(std::move(idx))).attr("astype")("int64");
    nb::object indptr = nb::cast(to_numpy(std::move(ptr))).attr("astype")("int64");
    return g_module.get("sp").attr("csr_matrix")(nb::make_tuple(data, indices, indptr),
                                                 "shape"_a = nb::make_tuple(a.n, a.n));
}

nb::object build_enthalpy_system(nb::handle self, nb::handle H, nb::handle T, nb::handle bc, nb::handle t,
                                 nb::handle dt, nb::handle curve) {
    const GridData g = grid_data(self);
    // H, T and dt as given, in order; t is used only by a callable T∞.
    const std::vector<double> h_profile = profile_copy(H, g.N, "H");
    const std::vector<double> t_profile = profile_copy(T, g.N, "T");
    const double step = as_number(dt);
    const EnthalpySystem sys = build_system(self, g, h_profile, t_profile, bc, RuleNumber(t), step, curve);
    return nb::make_tuple(scipy_matrix(sys.lhs), array_from(std::vector<double>(sys.rhs)).obj);
}

nb::object enthalpy_to_temperature(nb::handle H, nb::handle curve, nb::handle T_guess) {
    // H is copied before T_guess is converted: an element's __float__ runs
    // Python code that may resize or free the caller's H.
    std::size_t h_ndim = 0, guess_ndim = 0;
    const std::vector<double> h = float64_values(H, h_ndim);
    const std::vector<double> guess = float64_values(T_guess, guess_ndim);
    if (h_ndim != 1 || guess_ndim != 1 || h.size() != guess.size()) {
        raise_value_error("H and T_guess must be one-dimensional arrays of one length, got " +
                          std::to_string(h.size()) + " and " + std::to_string(guess.size()) + " values");
    }
    return array_from(to_temperature(h, curve, guess)).obj;
}

// Control volumes of the grid's conservative flux form (centre half-cell,
// then rⁿ·Δr), nodes 0..N-2, and the area rⁿ of the face below the surface.
std::vector<double> volumes(std::int64_t N, double dr, double n, double& face) {
    std::vector<double> v(static_cast<std::size_t>(N - 1));
    v[0] = std::pow(dr / 2, n + 1) / (n + 1);
    for (std::int64_t i = 1; i < N - 1; ++i) v[i] = std::pow(static_cast<double>(i) * dr, n) * dr;
    face = std::pow((static_cast<double>(N) - 1.5) * dr, n);
    return v;
}

nb::object solve_with_phase_change(nb::handle self, nb::handle T_initial, nb::handle bc, nb::handle t_span,
                                   nb::handle dt_obj, nb::handle curve, nb::handle callback) {
    GridData g = grid_data(self);
    const std::int64_t N = g.N;
    const auto nodes = static_cast<std::size_t>(N);
    std::vector<double> T = profile_copy(T_initial, N, "T_initial");
    check_finite_profile(T, "T_initial");
    const std::vector<double> T_start(T);
    std::vector<double> H = CurveCall{curve}(T);
    const std::vector<double> H_start(H);
    const auto [t0, tf] = time_span(t_span);
    const TimeGrid grid = make_time_grid(t0, tf, py_float(dt_obj));
    const auto n_steps = static_cast<std::size_t>(grid.n_steps);
    const double step = grid.dt;
    RunArrays out(grid, nodes);
    std::copy(T_start.begin(), T_start.end(), out.history.data);  // row 0; the other rows stay zero

    nb::object build = attr_of(self, "_build_enthalpy_system");
    nb::object invert = attr_of(self, "_enthalpy_to_temperature");
    const bool build_native = is_native_method(self, "_build_enthalpy_system");
    const bool invert_native = is_native_method(self, "_enthalpy_to_temperature");
    const bool has_callback = !callback.is_none();

    std::vector<double> H_next(nodes);
    out.center.data[0] = T[0];
    out.surface.data[0] = T[N - 1];
    PyArray current = array_from(std::vector<double>(T));
    double heat_in = 0.0;   // per unit of the rⁿ area measure, as the volumes below
    double capacity = 0.0;  // heat content of the body over 1 K at the first step
    bool energy_known = build_native;
    double face = 0.0;
    std::vector<double> V;
    if (energy_known) {
        PyObject* n = PyObject_GetAttr(attr_of(self, "_geo").ptr(), interned("n").ptr());
        if (n) {
            V = volumes(N, g.dr, as_number(nb::steal(n)), face);
        } else {
            PyErr_Clear();
            energy_known = false;
        }
    }

    CurveCall call{curve};
    SignalPoll poll;
    for (std::size_t k = 0; k < n_steps; ++k) {
        // The curve, the ambient temperature and the callback run Python
        // code: the grid is read again at every step.
        g = grid_for(self, nodes);
        const double t = grid.t[k];
        if (build_native) {
            const EnthalpySystem sys = build_system(self, g, H, T, bc, t, step, curve);
            LuFactor(sys.lhs).solve(sys.rhs.data(), H_next.data(), nodes);
            if (sys.pinned) H_next[N - 1] = sys.rhs[N - 1];  // the Dirichlet enthalpy, exactly
            const std::vector<double> T_star = sys.conduction_temperatures(H_next);
            if (energy_known) {
                heat_in += step * sys.k * face * (T_star[N - 1] - T_star[N - 2]) / g.dr;
                if (k == 0) {
                    for (std::int64_t i = 0; i < N - 1; ++i) capacity += V[i] / sys.inv_c[i];
                }
            }
            if (invert_native) {
                T = invert_curve(H_next, T, sys.H_curve, &T_star, &curve_trampoline, &call);
            } else {
                T = profile_copy(invert(array_from(std::vector<double>(H_next)).obj, curve, current.obj), N,
                                 "temperatures");
            }
        } else {
            nb::object system = build(array_from(std::vector<double>(H)).obj, current.obj, bc, pyfloat(t),
                                      pyfloat(step), curve);
            const std::vector<double> rhs = profile_copy(system[1], N, "right-hand side");
            LuFactor(csr_from_scipy(system[0], N)).solve(rhs.data(), H_next.data(), nodes);
            if (invert_native) {
                T = to_temperature(H_next, curve, T);
            } else {
                T = profile_copy(invert(array_from(std::vector<double>(H_next)).obj, curve, current.obj), N,
                                 "temperatures");
            }
        }
        H = H_next;
        current = array_from(std::vector<double>(T));
        out.center.data[k + 1] = T[0];
        out.surface.data[k + 1] = T[N - 1];
        if (has_callback) {
            callback(pyfloat(t + step), current.obj);
            const double* data = current.data;  // the callback may have written into the profile
            T.assign(data, data + N);
        }
        poll();
    }

    nb::dict info;
    if (energy_known) {
        const double rho = MaterialAccess(attr_of(self, "_mat")).rho();
        double stored = 0.0;
        for (std::int64_t i = 0; i < N - 1; ++i) stored += V[i] * (H[i] - H_start[i]);
        stored *= rho;
        capacity *= rho;
        // Stored and exchanged heat are both round-off in a body at rest: the
        // heat content over 1 K is a scale that cannot vanish.
        const double scale = std::fmax(std::fmax(std::fabs(stored), std::fabs(heat_in)), capacity);
        const double error = std::fabs(stored - heat_in) / scale;
        info["energy_conserved"] = nb::bool_(error <= kEnergyTolerance);
        info["energy_stored"] = stored;
        info["energy_in"] = heat_in;
        info["energy_relative_error"] = error;
        info["energy_tolerance"] = kEnergyTolerance;
    } else {
        info["energy_conserved"] = nb::none();  // a replaced system builder or a grid without n: not checked
    }
    return make_solution(out.t.obj, out.history.obj, current.obj, out.center.obj, out.surface.obj,
                         "enthalpy_implicit", grid.n_steps, info);
}

}  // namespace

void bind_enthalpy(nb::class_<SolverCore>& cls) {
    cls.def("solve_with_phase_change", &solve_with_phase_change, "T_initial"_a.none(), "bc"_a.none(),
            "t_span"_a.none(), "dt"_a.none(), "H_T_curve"_a.none(), "callback"_a.none() = nb::none(),
            "Enthalpy-method run with melting or freezing; H_T_curve maps an array of °C to J/kg.");
    cls.def("_build_enthalpy_system", &build_enthalpy_system, "H"_a.none(), "T"_a.none(), "bc"_a.none(),
            "t"_a.none(), "dt"_a.none(), "H_T_curve"_a.none());
    cls.def_static("_enthalpy_to_temperature", &enthalpy_to_temperature, "H"_a.none(), "H_T_curve"_a.none(),
                   "T_guess"_a.none());
}

}  // namespace pelorand::ostivar
