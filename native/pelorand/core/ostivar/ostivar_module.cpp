// pelorand.core.ostivar: one-dimensional transient heat conduction in a slab,
// a long cylinder or a sphere. This file holds the module set-up and the
// records; the solver is in ostivar_solver.cpp and the schemes' numerics in
// the kernel files.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <utility>

#include "common/module.hpp"
#include "common/protocol.hpp"
#include "common/records.hpp"
#include "ostivar_binding.hpp"
#include "ostivar_theta.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {

// Filled by g_module.bind(m) at the start of module set-up. The solver code fetches np, sp,
// logger, Solution and StabilityError from it by name, so an attribute renamed in the set-up below
// has to be renamed in those lookups too.
ModuleNamespace g_module;

// Set by bind_records. MaterialAccess and BcFields compare a record's exact type with these two,
// so an instance of a subclass does not match and has its fields read by ordinary attribute
// access.
ModuleReference g_material_type;
ModuleReference g_bc_type;

// The NullHandler the module put on its logger. The logger is the process's,
// so a module imported again keeps the handler an earlier import added
// instead of piling another one on it.
ModuleReference g_null_handler;

namespace {

// The construction checks run once, after the fields are set, as a
// dataclass's __post_init__ does.
void check_material(nb::handle self) {
    nb::object k = attr_of(self, "k");
    nb::object rho = attr_of(self, "rho");
    nb::object cp = attr_of(self, "cp");
    // k and cp may be callables, which cannot be compared with zero, so the plain_number test
    // comes first and a callable passes here unchecked. rho is declared constant and is compared
    // directly. Zero itself is refused: k = 0 raises.
    if (plain_number(k) && le_zero(k)) raise_value_error("Thermal conductivity k must be > 0, got " + py_str(k));
    if (le_zero(rho)) raise_value_error("Density rho must be > 0, got " + py_str(rho));
    if (plain_number(cp) && le_zero(cp)) raise_value_error("Specific heat cp must be > 0, got " + py_str(cp));
}

// get_k / get_cp: a callable is called with T, a constant is returned as it is.
nb::object evaluate_property(nb::handle self, const char* field, nb::handle T) {
    // The field is read on each call, so a replaced k or cp counts from the next call on. prop
    // holds its own reference, which keeps the callable alive even if calling it replaces the
    // field.
    nb::object prop = attr_of(self, field);
    if (PyCallable_Check(prop.ptr())) return prop(T);
    return prop;
}

// Goes through get_k and get_cp as attributes, so a subclass that overrides either is honoured.
// The arithmetic is Python's own on the objects returned. With k = 50, rho = 7800 and cp = 500 the
// denominator is 3.9e6 and α is about 1.28e-5 m²/s. stability_check takes its α from here.
nb::object thermal_diffusivity(nb::handle self, nb::handle T) {
    nb::object k = attr_of(self, "get_k")(T);
    nb::object cp = attr_of(self, "get_cp")(T);
    nb::object rho = attr_of(self, "rho");
    nb::object denom = nb::steal(PyNumber_Multiply(rho.ptr(), cp.ptr()));
    if (!denom.is_valid()) throw nb::python_error();
    nb::object alpha = nb::steal(PyNumber_TrueDivide(k.ptr(), denom.ptr()));
    if (!alpha.is_valid()) throw nb::python_error();
    return alpha;
}

// Only a convection record is checked, T_inf before h. Other type names pass without a test at
// construction; bc_kind turns away an unknown one when the condition is used.
void check_bc(nb::handle self) {
    nb::object type = attr_of(self, "type");
    if (py_equals(type, "convection")) {
        if (attr_of(self, "T_inf").is_none()) raise_value_error("Convection BC requires T_inf (ambient temperature).");
        nb::object value = attr_of(self, "value");
        if (le_zero(value)) raise_value_error("Convection coefficient h must be > 0, got " + py_str(value));
    }
}

// A method of a record class, taking the record first.
template <class Fn, class... Extra>
void record_method(nb::dict& members, nb::module_& m, const char* record, const char* name, Fn&& fn,
                   const Extra&... extra) {
    // The function is stored in members under its bare name, while the wrapper gets the qualified
    // one: record "MaterialProperty" and name "get_k" give "MaterialProperty.get_k". The extras
    // (argument specifications, docstring) come after self, in the order of the function's
    // parameters.
    nb::object bound = nb::cpp_function(std::forward<Fn>(fn), nb::name(name), nb::arg("self"), extra...);
    const std::string qualname = std::string(record) + "." + name;
    members[name] = compiled_method(m, qualname.c_str(), bound);
}

}  // namespace

void bind_records(nb::module_& m) {

    nb::dict material_members;
    record_method(material_members, m, "MaterialProperty", "__post_init__", &check_material);
    record_method(
        material_members, m, "MaterialProperty", "get_k",
        [](nb::handle self, nb::handle T) { return evaluate_property(self, "k", T); }, nb::arg("T").none(),
        "Thermal conductivity at T (°C): k(T) when k is callable, else k unchanged.");
    record_method(
        material_members, m, "MaterialProperty", "get_cp",
        [](nb::handle self, nb::handle T) { return evaluate_property(self, "cp", T); }, nb::arg("T").none(),
        "Specific heat at T (°C): cp(T) when cp is callable, else cp unchanged.");
    record_method(material_members, m, "MaterialProperty", "thermal_diffusivity", &thermal_diffusivity,
                  nb::arg("T").none(), "α = k / (rho·cp) at T (°C), m²/s; k is evaluated before cp.");
    // material_members has to be complete before this call, which builds the class from it. The
    // class is also kept in g_material_type for the exact-type test.
    g_material_type.set(make_record(m, "MaterialProperty",
                                    {{"k", "float | Callable[[float], float]"},
                                     {"rho", "float"},
                                     {"cp", "float | Callable[[float], float]"}},
                                    "Properties of the domain's one material: k (W/(m·K)) and cp (J/(kg·K)) "
                                    "constant or callables of temperature (°C), rho (kg/m³) constant.",
                                    {}, material_members));

    nb::dict bc_members;
    record_method(bc_members, m, "BoundaryCondition", "__post_init__", &check_bc);
    g_bc_type.set(make_record(m, "BoundaryCondition",
                              {{"type", "BCType"},
                               {"value", "float"},
                               {"T_inf", "float | Callable[[float], float] | None", RecordDefault::Value}},
                              "The outer-surface condition: type 'dirichlet' (value = surface °C), 'neumann' "
                              "(value = outward flux W/m²) or 'convection' (value = h W/(m²·K), T_inf = ambient "
                              "°C or a callable of time in s).",
                              {}, bc_members));

    // No type reference is kept for this record: make_solution finds it by name and passes all
    // eight fields as keywords, so a field renamed here must be renamed there.
    make_record(m, "Solution",
                {{"t", "np.ndarray"},
                 {"T_history", "np.ndarray"},
                 {"T_final", "np.ndarray"},
                 {"T_center", "np.ndarray"},
                 {"T_surface", "np.ndarray"},
                 {"method", "str"},
                 {"n_steps", "int"},
                 {"convergence_info", "dict", RecordDefault::Dict}},
                "Result of a conduction run: time grid, histories and final profile.");
}

}  // namespace pelorand::ostivar

PELORAND_MODULE(ostivar, m) {
    using namespace pelorand;
    using namespace pelorand::ostivar;
    install_error_translator();
    g_module.bind(m);
    // Records held by other modules' globals outlive this one at shutdown;
    // nanobind would report them as leaks although nothing is lost.
    nb::set_leak_warnings(false);

    m.attr("logging") = nb::module_::import_("logging");
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("sp") = nb::module_::import_("scipy.sparse");
    m.attr("spla") = nb::module_::import_("scipy.sparse.linalg");
    m.attr("Geometry") = nb::module_::import_("pelorand.core.geometry").attr("Geometry");

    nb::object logger = m.attr("logging").attr("getLogger")("pelorand.core.ostivar");
    // PySequence_Contains gives 1, 0 or -1 for an error. On a first import the reference is empty
    // and kept stays 0, so a handler is added; on a later import one is added only if the earlier
    // handler has since been taken off the logger.
    int kept = 0;
    if (g_null_handler.ptr()) {
        kept = PySequence_Contains(attr_of(logger, "handlers").ptr(), g_null_handler.ptr());
        if (kept < 0) throw nb::python_error();
    }
    if (!kept) {
        nb::object handler = m.attr("logging").attr("NullHandler")();
        logger.attr("addHandler")(handler);
        g_null_handler.set(handler);
    }
    m.attr("logger") = logger;

    nb::object literal = nb::module_::import_("typing").attr("Literal");
    // These are for annotations and enforce nothing at run time. The three method names are the
    // keys of the scheme table in solve.
    m.attr("Method") = literal[nb::make_tuple("explicit", "implicit", "crank_nicolson")];
    m.attr("BCType") = literal[nb::make_tuple("dirichlet", "neumann", "convection", "symmetry")];

    // Has to run before bind_solver, which reads MaterialProperty from the module to register
    // get_k and get_cp.
    bind_records(m);

    // Derives from RuntimeError, so a caller that catches RuntimeError also catches this. The call
    // returns a new reference or null with an error set, hence the test before the reference is
    // handed over.
    PyObject* stability = PyErr_NewExceptionWithDoc(
        "pelorand.core.ostivar.StabilityError",
        "The explicit scheme's step is beyond its stability limit (Fourier number too large).", PyExc_RuntimeError,
        nullptr);
    if (!stability) throw nb::python_error();
    m.attr("StabilityError") = nb::steal(stability);

    bind_theta_types(m);
    bind_solver(m);
}
