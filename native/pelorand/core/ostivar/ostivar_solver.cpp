// HeatTransferSolver: construction, the solve driver and the explicit scheme,
// plus the helpers every scheme uses to read the solver's Python-side state.
//
// The solver keeps its attributes in its instance dictionary, as a Python
// object would, and the schemes read them (and the methods they call on the
// solver and the material) at call time, so subclasses and patches are
// honoured. While a method is still the module's own, its C++ form is used
// directly instead of a call through the interpreter.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/numpy_compat.hpp"
#include "common/protocol.hpp"
#include "ostivar_binding.hpp"
#include "ostivar_theta.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {


// ------------------------------------------------------------------ helpers

namespace {

// NumPy first converts to the requested dtype and a contiguous layout, so 32-bit sparse indices
// are widened to 64 bits here. The values are then copied, and the vector does not depend on the
// array's memory afterwards. T and dtype must name the same element type, or the cast to the typed
// view fails.
template <class T>
std::vector<T> vector_of(nb::handle array, const char* dtype) {
    nb::object np = g_module.get("np");
    nb::object contiguous = np.attr("ascontiguousarray")(array, "dtype"_a = np.attr(dtype));
    auto view = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig, nb::device::cpu>>(contiguous);
    return std::vector<T>(view.data(), view.data() + view.size());
}

// Takes integers and objects with __index__; a float such as 5.0 raises TypeError, and a value too
// large for Py_ssize_t raises OverflowError. Since -1 is also a legal value, the error indicator
// decides whether it means failure.
std::int64_t index_of(nb::handle obj) {
    const Py_ssize_t v = PyNumber_AsSsize_t(obj.ptr(), PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return static_cast<std::int64_t>(v);
}

// Two nodes are the least the schemes can index: the surface rule reads T[N - 2] and the centre
// rule reads entry 1. With N = 2 the surface's inner neighbour is node 0.
std::int64_t checked_node_count(nb::handle n_nodes) {
    const std::int64_t N = index_of(n_nodes);
    if (N < 2) raise_value_error("n_nodes must be >= 2, got " + std::to_string(N));
    return N;
}

double checked_spacing(nb::handle dr_obj) {
    const double dr = as_number(dr_obj);
    // Written as a negated conjunction so that NaN, for which each comparison is false, is refused
    // along with zero, negative and infinite spacings.
    if (!(std::isfinite(dr) && dr > 0.0)) {
        raise_value_error("node spacing dr must be a finite number > 0, got " + py_repr(dr));
    }
    return dr;
}

}  // namespace

// Accepts whatever csr_matrix accepts, so another sparse format is converted first. The shape is
// compared with N before the arrays are copied, because the kernels run over vectors of N nodes.
Csr csr_from_scipy(nb::handle matrix, std::int64_t N) {
    nb::object csr = g_module.get("sp").attr("csr_matrix")(matrix);
    nb::object shape = csr.attr("shape");
    if (index_of(shape[0]) != N || index_of(shape[1]) != N) {
        raise_value_error("Laplacian matrix must be " + std::to_string(N) + "×" + std::to_string(N) +
                          " (n_nodes × n_nodes), got shape " + py_repr(shape));
    }
    Csr a;
    a.n = N;
    a.indptr = vector_of<std::int64_t>(csr.attr("indptr"), "int64");
    a.indices = vector_of<std::int64_t>(csr.attr("indices"), "int64");
    a.data = vector_of<double>(csr.attr("data"), "float64");
    // Runs on the copied arrays, so what is checked is exactly what the kernels will index with.
    check_csr(a);
    return a;
}

// Reads _N, _dr and _A afresh on each call but converts the matrix only when needed: when none is
// cached, when _A is another object than the one converted last, or when N has changed. The test
// is on the object's identity, not its contents. The result shares ownership of the matrix, so a
// caller's copy outlives a later replacement in the cache.
GridData grid_data(nb::handle self) {
    const std::int64_t N = checked_node_count(attr_of(self, "_N"));
    const double dr = checked_spacing(attr_of(self, "_dr"));
    nb::object A = attr_of(self, "_A");
    SolverCore& core = nb::cast<SolverCore&>(self);
    if (!core.laplacian || !A.is(core.laplacian_source) || core.laplacian->n != N) {
        // The conversion finishes before the assignment, so a matrix that fails its checks leaves
        // the cached one and its source as they were.
        core.laplacian = std::make_shared<const Csr>(csr_from_scipy(A, N));
        core.laplacian_source = A;
    }
    return GridData{N, dr, core.laplacian};
}

// The buffers of a run are sized once from its first profile. Python code called during the run
// could assign another _N, and indexing those buffers with it would go out of range, so a changed
// count ends the run here.
GridData grid_for(nb::handle self, std::size_t nodes) {
    GridData g = grid_data(self);
    if (g.N != static_cast<std::int64_t>(nodes)) {
        raise_value_error("the solver's grid changed during the run: _N is now " + std::to_string(g.N) +
                          " but the run's profile has " + std::to_string(nodes) + " nodes");
    }
    return g;
}

// One row per point of the time grid. The explicit loop writes row 0 for the initial state and row
// k + 1 after step k, so the grid must hold n_steps + 1 points. The number of history columns is
// the scheme's choice; the explicit one asks for 2.
RunArrays::RunArrays(const TimeGrid& grid, std::size_t history_cols) : rows(grid.t.size()) {
    history = numpy_zeros(rows, history_cols);
    t = numpy_zeros(rows);
    std::copy(grid.t.begin(), grid.t.end(), t.data);
    center = numpy_zeros(rows);
    surface = numpy_zeros(rows);
}

// Looks the method up on the object itself, so an override in a subclass or a patch on the
// instance is found and compared with what bind_solver registered. The name must be one of the
// keys registered there.
bool is_native_method(nb::handle obj, const char* method_name) {
    return is_own_operation(g_module, attr_of(obj, method_name), method_name);
}

// Returns a copy, so stepping never writes into the caller's array. Dimensions are tested before
// size because size counts all elements: a 2×3 array has size 6 and would otherwise pass for a
// profile of 6 nodes.
std::vector<double> profile_copy(nb::handle T0, std::int64_t N, const char* name) {
    Float64View view(T0);
    if (view.ndim() != 1) {
        raise_value_error(std::string(name) + " must be a one-dimensional array of " + std::to_string(N) +
                          " temperatures, got " + std::to_string(view.ndim()) + " dimensions");
    }
    if (static_cast<std::int64_t>(view.size()) != N) {
        raise_value_error(std::string(name) + " length (" + std::to_string(view.size()) + ") must match n_nodes (" +
                          std::to_string(N) + ")");
    }
    return std::vector<double>(view.data(), view.data() + view.size());
}

// Stops at the first bad node and names it. A single NaN would otherwise spread to its neighbours
// step by step and spoil the mean at which the properties are taken.
void check_finite_profile(const std::vector<double>& T, const char* name) {
    for (std::size_t i = 0; i < T.size(); ++i) {
        if (!std::isfinite(T[i])) {
            raise_value_error(std::string(name) + " must hold finite temperatures, got " + py_repr(T[i]) +
                              " at node " + std::to_string(i));
        }
    }
}

// --------------------------------------------------------- material access

MaterialAccess::MaterialAccess(nb::handle material) : mat_(nb::borrow(material)) {
    // Decided once, when the object is built. An exact MaterialProperty with its own get_k and
    // get_cp may have its fields read directly; a subclass or a patched method makes this false.
    native_ = material.type().is(g_material_type.get()) && is_native_method(material, "get_k") &&
              is_native_method(material, "get_cp");
}

// The record checked rho once at construction. This tests the value as it is read now, NaN and
// infinity included, since it goes into the denominator of α.
double MaterialAccess::rho() const {
    const double v = as_number(attr_of(mat_, "rho"));
    if (!(std::isfinite(v) && v > 0.0)) raise_value_error("Density rho must be > 0, got " + py_repr(v));
    return v;
}

// Both must be plain values: k = 50 with a callable cp gives false.
bool MaterialAccess::constant() const {
    return !PyCallable_Check(attr_of(mat_, "k").ptr()) && !PyCallable_Check(attr_of(mat_, "cp").ptr());
}

namespace {
// A field of a record, read every step: from the instance dictionary when
// the record is one of the module's own (a plain dataclass: nothing else
// defines the field), else by getattr.
nb::object field_of(nb::handle obj, PyObject* name, bool own) {
    if (own) {
        // This returns a new reference, while the dictionary lookup below returns a borrowed one.
        // The value therefore gets its own reference before the dictionary is released. A key that
        // is absent without an error falls through to the ordinary attribute lookup.
        PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
        if (!dict) throw nb::python_error();
        PyObject* v = PyDict_GetItemWithError(dict, name);
        Py_XINCREF(v);
        Py_DECREF(dict);
        if (v) return nb::steal(v);
        if (PyErr_Occurred()) throw nb::python_error();
    }
    PyObject* v = PyObject_GetAttr(obj.ptr(), name);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}
}  // namespace

nb::object MaterialAccess::field(int which) const {
    // Made on the first call and reused, so a lookup in every step builds no new string. Here and
    // in evaluate, which is 0 for k and anything else for cp.
    static PyObject* const k = interned("k").ptr();
    static PyObject* const cp = interned("cp").ptr();
    return field_of(mat_, which == 0 ? k : cp, native_);
}

// A property that is not a finite positive number would turn the run into
// NaN or into anti-diffusion; the record checks only constants, once, so the
// values actually used are checked here.
double MaterialAccess::evaluate(int which, nb::handle field, double T, bool use_T) const {
    // Three ways to the number. A valid field with use_T is called: k = 15 + 0.01·T at T = 200
    // gives 17. A valid field without use_T is converted as a constant. An invalid field means the
    // record's get_k or get_cp must be called, which lets an override take part.
    double v;
    // field is an owned reference held by the caller, as `self.k` would
    // give: the call or the conversion may replace the record's field.
    if (field.is_valid()) {
        v = use_T ? as_number(field(pyfloat(T))) : as_number(field);
    } else {
        v = as_number(attr_of(mat_, which == 0 ? "get_k" : "get_cp")(pyfloat(T)));
    }
    if (!(std::isfinite(v) && v > 0.0)) {
        std::string msg = which == 0 ? "Thermal conductivity k must be > 0, got " : "Specific heat cp must be > 0, got ";
        msg += py_repr(v);
        // The temperature is named only when the value depended on it; for a constant it would
        // mislead.
        if (use_T) msg += " at T = " + py_repr(T) + " °C";
        raise_value_error(msg);
    }
    return v;
}

// ------------------------------------------------------- surface condition

BcFields::BcFields(nb::handle bc_) : bc(bc_), native(bc_.type().is(g_bc_type.get())) {}
// This and the two getters below read the record anew each time and cache nothing, so a field that
// Python code changes between steps takes effect at the next read.
nb::object BcFields::type() const {
    static PyObject* const name = interned("type").ptr();
    return field_of(bc, name, native);
}
nb::object BcFields::value() const {
    static PyObject* const name = interned("value").ptr();
    return field_of(bc, name, native);
}
nb::object BcFields::T_inf() const {
    static PyObject* const name = interned("T_inf").ptr();
    return field_of(bc, name, native);
}

// Compares by equality with the three names the solver implements. raise_value_error does not
// return, so no value is needed after it.
BcKind bc_kind(nb::handle type) {
    if (py_equals(type, "dirichlet")) return BcKind::Dirichlet;
    if (py_equals(type, "neumann")) return BcKind::Neumann;
    if (py_equals(type, "convection")) return BcKind::Convection;
    raise_value_error("Unknown BC type: " + py_str(type));
}

double bc_value(const BcFields& bc, BcKind kind) {
    const double v = kind == BcKind::Dirichlet ? py_float(bc.value()) : as_number(bc.value());
    const char* name = kind == BcKind::Dirichlet  ? "Dirichlet surface temperature"
                       : kind == BcKind::Neumann ? "Neumann surface heat flux"
                                                 : "Convection coefficient h";
    return finite_got(name, v);
}

// The None test is repeated here because bc need not be the module's own record, whose
// construction check would have caught it. A callable gets t as a Python object: T_inf = 20 +
// 0.1·t at t = 30 gives 23. A constant ignores t, and the error message then leaves the time out.
double ambient_at(const BcFields& bc, const RuleNumber& t) {
    nb::object t_inf = bc.T_inf();
    if (t_inf.is_none()) raise_value_error("Convection BC requires T_inf (ambient temperature)");
    const bool callable = PyCallable_Check(t_inf.ptr()) != 0;
    const double v = callable ? as_number(t_inf(t.object())) : as_number(t_inf);
    if (!std::isfinite(v)) {
        std::string msg = "Ambient temperature T_inf must be finite, got " + py_repr(v);
        if (callable) msg += " at t = " + py_repr(t.object()) + " s";
        raise_value_error(msg);
    }
    return v;
}

// True when the condition can be read once for the whole run. A foreign record may run Python code
// on any field access, so it never counts as fixed. Convection with T_inf = 20 is fixed; with a
// callable T_inf it is not, since the value depends on the step's time.
bool fixed_condition(const BcFields& bc) {
    return bc.native && !(py_equals(bc.type(), "convection") && PyCallable_Check(bc.T_inf().ptr()));
}

// Turns the record into plain numbers for the loop that runs without the GIL and so cannot touch
// Python objects. Call it only when fixed_condition holds: a callable T_inf would be evaluated
// once, at time 0, and then held for the whole run.
ExplicitSurface fixed_surface(const BcFields& bc, double dr, double k_surface) {
    ExplicitSurface out;
    out.dr = dr;
    out.k = k_surface;
    const BcKind kind = bc_kind(bc.type());
    // A convection rule takes T∞ before h, as the per-step rule does.
    if (kind == BcKind::Convection) out.t_inf = ambient_at(bc, 0.0);  // a constant: the time is not used
    out.value = bc_value(bc, kind);
    switch (kind) {
        case BcKind::Dirichlet: out.kind = ExplicitSurface::Kind::Dirichlet; break;
        case BcKind::Neumann: out.kind = ExplicitSurface::Kind::Neumann; break;
        case BcKind::Convection: out.kind = ExplicitSurface::Kind::Convection; break;
    }
    return out;
}

nb::object make_solution(nb::object t, nb::object history, nb::object final_profile, nb::object center,
                         nb::object surface, const char* method, std::int64_t n_steps, nb::object info) {
    return g_module.get("Solution")("t"_a = t, "T_history"_a = history, "T_final"_a = final_profile,
                                    "T_center"_a = center, "T_surface"_a = surface, "method"_a = method,
                                    "n_steps"_a = n_steps, "convergence_info"_a = info);
}

std::pair<double, double> time_span(nb::handle t_span) {
    // Any iterable is accepted and is first turned into a tuple, which keeps the two items alive
    // during conversion. The size test must come before PyTuple_GET_ITEM, which does no bounds
    // check.
    nb::object items = nb::steal(PySequence_Tuple(t_span.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    if (PyTuple_GET_SIZE(items.ptr()) != 2) {
        raise_value_error("t_span must be a pair (t0, tf), got " + py_repr(t_span));
    }
    const double t0 = py_float(PyTuple_GET_ITEM(items.ptr(), 0));
    return {t0, py_float(PyTuple_GET_ITEM(items.ptr(), 1))};
}

// --------------------------------------------------------------- the solver

namespace {

// Everything that can be refused is read and checked before the C++ part is constructed, so a bad
// geometry raises without leaving a half-built solver. The remaining state goes into the instance
// dictionary, from which the schemes read it at call time.
void init_solver(nb::handle self, nb::handle geometry, nb::handle material, nb::handle method,
                 nb::handle adaptive_dt) {
    instance_storage<SolverCore>("__init__", self);
    const bool adaptive = py_truth(adaptive_dt);
    nb::object n_nodes = attr_of(geometry, "n_nodes");
    const std::int64_t N = checked_node_count(n_nodes);
    nb::object dr = attr_of(geometry, "node_spacing")();
    checked_spacing(dr);
    nb::object r = attr_of(geometry, "radial_grid")();
    nb::object A = attr_of(geometry, "laplacian_matrix")();
    Csr laplacian = csr_from_scipy(A, N);
    nb::object identity = g_module.get("sp").attr("eye")(N, "format"_a = "csr");

    // The converted matrix is stored together with A, and the same A becomes _A below. The
    // identity test in grid_data therefore succeeds at the first run and the matrix is not
    // converted twice.
    construct_instance<SolverCore>("__init__", self, std::make_shared<const Csr>(std::move(laplacian)), A);
    nb::handle h = self;
    h.attr("_geo") = geometry;
    h.attr("_mat") = material;
    // Stored as given, without a check; an unknown name shows up in solve, where the table lookup
    // raises KeyError.
    h.attr("method") = method;
    h.attr("adaptive_dt") = nb::bool_(adaptive);
    h.attr("_N") = n_nodes;
    h.attr("_dr") = dr;
    h.attr("_r") = r;
    h.attr("_A") = A;
    h.attr("_I") = identity;
    h.attr("_warned_biot_high") = nb::bool_(false);
    h.attr("_warned_biot_low") = nb::bool_(false);
    h.attr("_theta_cache") = nb::dict();
}

// op is one of the PyNumber functions, which return a new reference or null with an error set.
// Working on the objects keeps the operands' own arithmetic, NumPy scalars included.
nb::object py_binary(nb::handle a, nb::handle b, PyObject* (*op)(PyObject*, PyObject*)) {
    PyObject* r = op(a.ptr(), b.ptr());
    if (!r) throw nb::python_error();
    return nb::steal(r);
}

// The qualified name reaches the outer overload, which this function hides from an unqualified
// call.
bool py_compare(nb::handle a, double b, int op) { return pelorand::py_compare(a, pyfloat(b), op); }

// Logged at most once per solver for each direction; the logging facility
// formats Bi from the separate argument.
void biot_advisory(nb::handle self, nb::handle T_initial, nb::handle value) {
    // Bi = h·L/k, with k taken at the first node's initial temperature. h = 10, L = 0.05 and k =
    // 50 give 0.01 and the info message; h = 2000, L = 0.1 and k = 4 give 50 and the warning. Both
    // comparisons are strict, so exactly 0.1 or 40 logs nothing.
    nb::object first = nb::steal(PySequence_GetItem(T_initial.ptr(), 0));
    if (!first.is_valid()) throw nb::python_error();
    nb::object k = attr_of(attr_of(self, "_mat"), "get_k")(pyfloat(py_float(first)));
    nb::object L = attr_of(attr_of(self, "_geo"), "L");
    nb::object Bi = py_binary(py_binary(value, L, PyNumber_Multiply), k, PyNumber_TrueDivide);
    if (py_compare(Bi, 0.1, Py_LT) && !py_truth(attr_of(self, "_warned_biot_low"))) {
        // The flag is set before the logger is called, so a logger that raises does not cause the
        // message to be repeated in the next run.
        self.attr("_warned_biot_low") = nb::bool_(true);
        g_module.get("logger").attr("info")(
            "Biot number = %.3f < 0.1: lumped capacitance assumption may be sufficient; consider a simpler model.",
            Bi);
    } else if (py_compare(Bi, 40.0, Py_GT) && !py_truth(attr_of(self, "_warned_biot_high"))) {
        self.attr("_warned_biot_high") = nb::bool_(true);
        g_module.get("logger").attr("warning")(
            "Biot number = %.1f > 40: surface temperature will closely follow the medium temperature; internal "
            "resistance dominates.",
            Bi);
    }
}

// Fo = α·dt/dr², with α at the mean of the initial profile. For α = 1e-5, dt = 2 and dr = 0.005,
// dr² is 2.5e-5 and Fo is 0.8; in a slab that exceeds 0.5, and the message gives 0.5·2.5e-5/1e-5 =
// 1.25 s as the bound for dt. Fo equal to the limit passes.
void stability_check(nb::handle self, nb::handle T_initial, double dt) {
    Float64View profile(T_initial);
    const double mean = np_mean(profile.data(), static_cast<std::ptrdiff_t>(profile.size()));
    nb::object alpha_obj = attr_of(attr_of(self, "_mat"), "thermal_diffusivity")(pyfloat(mean));
    const double alpha = as_number(alpha_obj);
    const double dr = as_number(attr_of(self, "_dr"));
    const double dr2 = std::pow(dr, 2.0);
    const double Fo = div_checked(alpha * dt, dr2);
    nb::object n = attr_of(attr_of(self, "_geo"), "n");
    nb::object zero = nb::steal(PyLong_FromLong(0));
    // The comparison returns -1 on error, so that case is handled before the result is used as a
    // truth value. n equal to 0 marks the slab, which has the larger limit of 0.5; other shapes
    // get 0.25.
    const int slab = PyObject_RichCompareBool(n.ptr(), zero.ptr(), Py_EQ);
    if (slab < 0) throw nb::python_error();
    const double Fo_max = slab ? 0.5 : 0.25;
    if (Fo > Fo_max) {
        const double dt_max = div_checked(Fo_max * dr2, alpha);
        const std::string msg = "CFL condition violated: Fo = " + py_format(Fo, ".4f") + " > " + py_repr(Fo_max) +
                                " (α = " + py_format(alpha_obj, ".2e") + " m²/s, Δr = " + py_format(dr, ".2e") +
                                " m, Δt = " + py_format(dt, ".2f") +
                                " s). Use an implicit method or reduce dt below " + py_format(dt_max, ".3f") + " s.";
        // The error must be set first: nb::python_error takes over whatever Python error is
        // pending when it is built.
        PyErr_SetString(g_module.get("StabilityError").ptr(), msg.c_str());
        throw nb::python_error();
    }
}

nb::object solve(nb::handle self, nb::handle T_initial, nb::handle bc, nb::handle t_span, nb::handle dt_obj,
                 nb::handle callback) {
    // The driver checks the time span, the step and the profile before anything is logged or run,
    // then gives the Biot advisory, then the stability check, and last picks the scheme. The
    // schemes can also be called directly, so solve_explicit repeats the checks on the profile it
    // depends on.
    const auto [t0, tf] = time_span(t_span);
    const double dt = py_float(dt_obj);

    if (tf <= t0) raise_value_error("t_span must have tf > t0, got (" + py_repr(t0) + ", " + py_repr(tf) + ")");
    if (dt <= 0.0) raise_value_error("dt must be > 0, got " + py_repr(dt));
    check_step(dt);
    // This counts the first dimension only; for the explicit scheme, profile_copy tests the number
    // of dimensions.
    const Py_ssize_t length = PyObject_Length(T_initial.ptr());
    if (length < 0) throw nb::python_error();
    const std::int64_t N = index_of(attr_of(self, "_N"));
    if (length != N) {
        raise_value_error("T_initial length (" + std::to_string(length) + ") must match n_nodes (" +
                          std::to_string(N) + ")");
    }
    check_finite_profile(float64_values(T_initial), "T_initial");

    BcFields fields(bc);
    nb::object value = fields.value();
    // A coefficient that is not a plain number gets no advisory.
    if (plain_number(value) && py_equals(fields.type(), "convection")) biot_advisory(self, T_initial, value);

    nb::object method = attr_of(self, "method");
    // Only the explicit scheme has this limit, and testing it here stops the run before any step
    // is taken.
    if (py_equals(method, "explicit")) stability_check(self, T_initial, dt);

    // The methods are fetched from self, so a subclass's override is the one that runs. All three
    // are looked up whichever is chosen. A method name that is not in the table raises KeyError.
    nb::dict schemes;
    schemes["explicit"] = attr_of(self, "_solve_explicit");
    schemes["implicit"] = attr_of(self, "_solve_implicit");
    schemes["crank_nicolson"] = attr_of(self, "_solve_crank_nicolson");
    nb::object scheme = nb::steal(PyObject_GetItem(schemes.ptr(), method.ptr()));
    if (!scheme.is_valid()) throw nb::python_error();
    return scheme(T_initial, bc, pyfloat(t0), pyfloat(tf), pyfloat(dt), callback);
}

// ------------------------------------------------------- explicit scheme

double apply_bc_explicit_native(const GridData& g, const double* T, const BcFields& bc, const RuleNumber& t,
                                const RuleNumber& k_surface) {
    // T is the profile at the start of the step, so the new surface value is built from the old
    // inner neighbour. Dirichlet uses neither it nor t nor the conductivity.
    const double inner = T[g.N - 2];
    const BcKind kind = bc_kind(bc.type());
    switch (kind) {
        case BcKind::Dirichlet:
            return bc_value(bc, kind);
        case BcKind::Neumann: {
            // The flux is read before the conductivity is asked for, so a bad flux is reported
            // first.
            const double q = bc_value(bc, kind);
            return surface_neumann(inner, q, g.dr, k_surface.value());
        }
        case BcKind::Convection: {
            // T∞ (the callable at t), then h, then the conductivity.
            const double t_inf = ambient_at(bc, t);
            const double h = bc_value(bc, kind);
            return surface_convection(inner, h, t_inf, g.dr, k_surface.value());
        }
    }
    return 0.0;  // not reached
}

// The form Python code sees. It reads the grid and copies and checks the profile on each call;
// solve_explicit skips that work by calling the native form while this method is still the
// module's own.
double apply_bc_explicit(nb::handle self, nb::handle T, nb::handle bc, nb::handle t, nb::handle k_surface) {
    const GridData g = grid_data(self);
    const std::vector<double> profile = profile_copy(T, g.N, "T");
    const BcFields fields(bc);
    return apply_bc_explicit_native(g, profile.data(), fields, RuleNumber(t), RuleNumber(k_surface));
}

// history is stored by rows of two, centre then surface, so time index 3 fills elements 6 and 7.
// out must have been made with 2 history columns. Full profiles are not kept for each time, only
// the final one.
nb::object explicit_solution(RunArrays& out, nb::object final_profile, std::int64_t n_steps) {
    double* history = out.history.data;
    for (std::size_t k = 0; k < out.rows; ++k) {
        history[2 * k] = out.center.data[k];
        history[2 * k + 1] = out.surface.data[k];
    }
    return make_solution(out.t.obj, out.history.obj, final_profile, out.center.obj, out.surface.obj, "explicit",
                         n_steps, nb::dict());
}

nb::object solve_explicit(nb::handle self, nb::handle T0, nb::handle bc, nb::handle t0_obj, nb::handle tf_obj,
                          nb::handle dt_obj, nb::handle callback) {
    const double t0 = as_number(t0_obj), tf = as_number(tf_obj), dt = as_number(dt_obj);
    GridData g = grid_data(self);
    // From here on the step is grid.dt, not the dt that was asked for, and the number of steps is
    // the grid's.
    const TimeGrid grid = make_time_grid(t0, tf, dt);
    const std::int64_t N = g.N;
    const auto n_steps = static_cast<std::size_t>(grid.n_steps);
    std::vector<double> T = profile_copy(T0, N, "T0");
    check_finite_profile(T, "T0");
    RunArrays out(grid, 2);
    const MaterialAccess mat(attr_of(self, "_mat"));
    const BcFields fields(bc);
    // The method and the bc_native decision are taken once and hold for the whole run, unlike the
    // grid, which is read again in each step.
    nb::object apply = attr_of(self, "_apply_bc_explicit");
    const bool bc_native = is_native_method(self, "_apply_bc_explicit");
    const bool has_callback = !callback.is_none();
    const double rho = mat.rho();
    Banded3 band(*g.A);

    // Constant properties and surface condition, and nothing of Python to
    // call: the steps run without the GIL.
    if (!has_callback && bc_native && mat.fixed() && fixed_condition(fields)) {
        // The property readers take a function that supplies the temperature. Fixed properties do
        // not depend on it, so a dummy serves and no mean is computed.
        auto unused = [] { return 0.0; };
        const double k_s = mat.k(unused);
        const double alpha = k_s / (rho * mat.cp(unused));
        const ExplicitSurface surface = fixed_surface(fields, g.dr, k_s);
        {
            // All that is read from Python has been turned into numbers above. The inner block
            // ends the release before explicit_solution, which creates Python objects and needs
            // the GIL. T goes in as the initial profile and is read afterwards as the final one.
            ReleasedGil gil;
            explicit_steps(*g.A, band, alpha, surface, grid.n_steps, grid.dt, T, out.record(), gil);
        }
        return explicit_solution(out, array_from(std::move(T)).obj, grid.n_steps);
    }

    // The working profile is a new array each step whenever Python code sees
    // it (a callback may keep or modify every one); otherwise two buffers.
    const bool arrays = has_callback || !bc_native;
    std::vector<double> spare(static_cast<std::size_t>(N));
    // Row 0 holds the initial state; the loop fills the rows after it.
    out.center.data[0] = T[0];
    out.surface.data[0] = T[N - 1];
    PyArray current;
    if (arrays) current = array_from(std::vector<double>(T));
    double* Tp = arrays ? current.data : T.data();
    SignalPoll poll;
    for (std::size_t k = 0; k < n_steps; ++k) {
        // Python code may have run since the grid was read: read it again.
        const GridData now = grid_for(self, static_cast<std::size_t>(N));
        // grid_data returns the cached matrix while _A is unchanged, so comparing pointers is
        // enough to tell whether the band form is stale. g still owns the old matrix at this
        // point, so a new one cannot have the same address.
        if (now.A != g.A) band = Banded3(*now.A);
        g = now;
        // The surface condition is taken at the end of the step, the properties at the mean of the
        // profile at its start.
        const double t_end = grid.t[k] + grid.dt;
        auto mean = [&] { return np_mean(Tp, N); };
        const double k_s = mat.k(mean);
        const double cp_s = mat.cp(mean);
        const double alpha = k_s / (rho * cp_s);
        PyArray next;
        if (arrays) next = new_array(static_cast<std::size_t>(N));
        double* Np = arrays ? next.data : spare.data();
        // The whole profile is copied first, so every entry of Np has a defined value before the
        // interior update and the two end rules write to it.
        std::copy(Tp, Tp + N, Np);
        explicit_interior(*g.A, band, Tp, Np, static_cast<std::size_t>(N), grid.dt, alpha);
        // Zero gradient at the centre: node 0 takes the new value of node 1, so this must follow
        // the interior update.
        Np[0] = Np[1];
        // Both branches get the profile from the start of the step, Tp or the array that wraps it,
        // and the same k_s, so a Python override sees what the native rule would see.
        Np[N - 1] = bc_native ? apply_bc_explicit_native(g, Tp, fields, t_end, k_s)
                              : py_float(apply(current.obj, bc, pyfloat(t_end), pyfloat(k_s)));
        if (arrays) {
            current = std::move(next);
            Tp = current.data;
        } else {
            // Exchanges the two buffers without copying. Tp has to be set again, since it still
            // points at the old profile, which is now the spare.
            T.swap(spare);
            Tp = T.data();
        }
        out.center.data[k + 1] = Tp[0];
        out.surface.data[k + 1] = Tp[N - 1];
        // Called after the row is recorded and given the working array itself, not a copy: a
        // change the callback makes leaves this row alone but becomes the starting profile of the
        // next step.
        if (has_callback) callback(pyfloat(t_end), current.obj);
        poll();
    }
    return explicit_solution(out, arrays ? current.obj : array_from(std::move(T)).obj, grid.n_steps);
}

}  // namespace

void bind_solver(nb::module_& m) {
    // dynamic_attr gives instances the dictionary that init_solver fills; without it those
    // assignments would fail.
    auto cls = bind_class<SolverCore>(m, "HeatTransferSolver", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                      "One-dimensional transient conduction on one grid and one material, by the "
                                      "explicit, implicit or Crank-Nicolson scheme, or the enthalpy method for "
                                      "phase change.");
    cls.def("__init__", &init_solver, "geometry"_a.none(), "material"_a.none(), "method"_a.none() = "crank_nicolson",
            "adaptive_dt"_a.none() = false);
    // The factorised operators are rebuilt on demand: a copy starts without them.
    instance_state(cls, {"_theta_cache"});
    cls.def_prop_ro("geometry", [](nb::handle self) { return attr_of(self, "_geo"); }, "The grid given at construction.");
    cls.def_prop_ro("material", [](nb::handle self) { return attr_of(self, "_mat"); },
                    "The material record given at construction.");
    cls.def("solve", &solve, "T_initial"_a.none(), "bc"_a.none(), "t_span"_a.none(), "dt"_a.none(),
            "callback"_a.none() = nb::none(),
            "Checks the inputs and runs the solver's method from t_span[0] to t_span[1] with steps of at most dt.");
    cls.def("_solve_explicit", &solve_explicit, "T0"_a.none(), "bc"_a.none(), "t0"_a.none(), "tf"_a.none(),
            "dt"_a.none(), "callback"_a.none());
    cls.def("_apply_bc_explicit", &apply_bc_explicit, "T"_a.none(), "bc"_a.none(), "t"_a.none(), "k_surface"_a.none());
    // This and bind_enthalpy add methods that the table below reads back from the class, so both
    // must come before it.
    bind_theta(cls);
    bind_enthalpy(cls);

    // The table is_native_method compares against. A method that gets a direct C++ path has to be
    // entered here under its Python name. It is registered last, when the record and solver
    // classes are complete.
    nb::dict own;
    own["get_k"] = m.attr("MaterialProperty").attr("get_k");
    own["get_cp"] = m.attr("MaterialProperty").attr("get_cp");
    for (const char* name : theta_method_names()) own[name] = cls.attr(name);
    own["_apply_bc_explicit"] = cls.attr("_apply_bc_explicit");
    own["_build_enthalpy_system"] = cls.attr("_build_enthalpy_system");
    own["_enthalpy_to_temperature"] = cls.attr("_enthalpy_to_temperature");
    register_own_operations(m, own);
}

}  // namespace pelorand::ostivar
