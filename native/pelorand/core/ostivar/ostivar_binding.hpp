// Shared declarations of the pelorand.core.ostivar binding files: the record
// types, the solver object and the helpers that read Python-side state.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "common/pyhelpers.hpp"
#include "common/run_buffers.hpp"
#include "ostivar_kernels.hpp"

namespace pelorand::ostivar {
namespace nb = nanobind;

extern ModuleNamespace g_module;

// The module's own record classes (dataclasses of its latest import): the
// schemes read an instance of exactly these directly, anything else through
// Python.
extern ModuleReference g_material_type;
extern ModuleReference g_bc_type;

// The C++ side of a solver: the Laplacian converted from the caller's matrix.
// The Python attributes (_N, _dr, _A...) live in the instance dictionary.
// A conversion is never changed in place: a run keeps the one it started
// with alive while Python code it calls makes the solver convert another.
struct SolverCore {
    std::shared_ptr<const Csr> laplacian;
    nb::object laplacian_source;  // the object `laplacian` was converted from
};

// The solver's grid data as the schemes see it at call time.
struct GridData {
    std::int64_t N;
    double dr;
    std::shared_ptr<const Csr> A;
};
GridData grid_data(nb::handle self);
// The grid read again after Python code ran during a run whose profile holds
// `nodes` values: a grid of another size is a ValueError naming both.
GridData grid_for(nb::handle self, std::size_t nodes);

// Converts any SciPy sparse matrix (or array-like) to CSR arrays, N×N checked.
Csr csr_from_scipy(nb::handle matrix, std::int64_t N);

// True when `method_name` on `obj` is still the module's own implementation
// (a subclass override or instance patch is called through Python instead).
bool is_native_method(nb::handle obj, const char* method_name);

inline PyArray new_array(std::size_t n) { return array_from(std::vector<double>(n)); }

// A 1-D float64 copy of a caller's profile, length-checked against N.
std::vector<double> profile_copy(nb::handle T0, std::int64_t N, const char* name);
// A profile the schemes can start from holds finite temperatures only.
void check_finite_profile(const std::vector<double>& T, const char* name);

// The arrays a run returns, allocated by NumPy before its first step (the
// history first: it is the one that may not fit).
struct RunArrays {
    RunArrays(const TimeGrid& grid, std::size_t history_cols);
    PyArray t, center, surface, history;
    std::size_t rows;
    History record() const { return History{center.data, surface.data, rows}; }
};

// Property access for the schemes: get_k / get_cp at a temperature, called
// through Python unless the record and its methods are the module's own.
class MaterialAccess {
public:
    explicit MaterialAccess(nb::handle material);
    double rho() const;
    // `mean` is evaluated only when the property has to be called with it.
    template <class Mean>
    double k(Mean&& mean) const { return property(0, mean); }
    template <class Mean>
    double cp(Mean&& mean) const { return property(1, mean); }
    bool constant() const;  // neither k nor cp is callable
    // The module's own record with constant k and cp: its values cannot
    // change while no Python code runs.
    bool fixed() const { return native_ && !is_callable(0) && !is_callable(1); }
    nb::handle object() const { return mat_; }

private:
    template <class Mean>
    double property(int which, Mean& mean) const {
        if (!native_) return evaluate(which, nb::handle(), mean(), true);
        const nb::object value = field(which);  // read once per evaluation
        if (!PyCallable_Check(value.ptr())) return evaluate(which, value, 0.0, false);
        return evaluate(which, value, mean(), true);
    }
    nb::object field(int which) const;
    bool is_callable(int which) const { return PyCallable_Check(field(which).ptr()) != 0; }
    // The record's field (native), else get_k / get_cp, at T when use_T.
    double evaluate(int which, nb::handle field, double T, bool use_T) const;

    nb::object mat_;
    bool native_ = false;
};

// Surface condition fields read through the record or by attribute.
struct BcFields {
    explicit BcFields(nb::handle bc);
    nb::object type() const;
    nb::object value() const;
    nb::object T_inf() const;
    nb::handle bc;
    bool native = false;
};
enum class BcKind { Dirichlet, Neumann, Convection };

// A time or conductivity handed to a surface rule: a double from the solvers'
// own loops, or the caller's object in a direct call of a private rule. The
// object is converted only where the rule uses it (a Dirichlet row needs
// neither), and the time reaches a callable T∞ as given, as a Python rule
// passes it on.
class RuleNumber {
public:
    RuleNumber(double value) : value_(value), converted_(true) {}  // NOLINT: doubles convert implicitly
    explicit RuleNumber(nb::handle obj) : obj_(obj) {}
    double value() const {
        if (!converted_) {
            value_ = as_number(obj_);
            converted_ = true;
        }
        return value_;
    }
    nb::object object() const {
        if (obj_.is_valid()) return nb::borrow(obj_);
        return nb::steal(PyFloat_FromDouble(value_));
    }

private:
    nb::handle obj_;
    mutable double value_ = 0.0;
    mutable bool converted_ = false;
};
// Exact equality with the three handled names, in order; "Unknown BC type: …" otherwise.
BcKind bc_kind(nb::handle type);
// The condition's value as the schemes use it (float() of a Dirichlet
// temperature, the number of a flux or h), finite.
double bc_value(const BcFields& bc, BcKind kind);
// T∞ at time t: absent raises, a callable is called with t; finite.
double ambient_at(const BcFields& bc, const RuleNumber& t);
// The module's own condition record, with no callable T∞ to call: its values
// cannot change while no Python code runs.
bool fixed_condition(const BcFields& bc);
// The explicit surface rule of a run whose condition cannot change.
ExplicitSurface fixed_surface(const BcFields& bc, double dr, double k_surface);

// Builds the module's Solution record by keyword.
nb::object make_solution(nb::object t, nb::object history, nb::object final_profile, nb::object center,
                         nb::object surface, const char* method, std::int64_t n_steps, nb::object info);

// obj <= 0 with Python's comparison (a str fails with Python's TypeError).
inline bool le_zero(nb::handle obj) { return py_compare(obj, nb::int_(0), Py_LE); }
// An int or a float (bool and float subclasses included).
inline bool plain_number(nb::handle obj) { return PyLong_Check(obj.ptr()) || PyFloat_Check(obj.ptr()); }

// Python float object.
inline nb::object pyfloat(double x) { return nb::steal(PyFloat_FromDouble(x)); }

// (t0, tf) of a two-element t_span, each converted with float().
std::pair<double, double> time_span(nb::handle t_span);

void bind_records(nb::module_& m);
void bind_enthalpy(nb::class_<SolverCore>& cls);
void bind_solver(nb::module_& m);

}  // namespace pelorand::ostivar
