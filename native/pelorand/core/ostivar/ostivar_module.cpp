// pelorand.core.ostivar: one-dimensional transient heat conduction in a slab,
// a long cylinder or a sphere. This file holds the module set-up and the
// records; the solver is in ostivar_solver.cpp and the schemes' numerics in
// the kernel files.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/module.hpp"
#include "ostivar_binding.hpp"
#include "ostivar_theta.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::ostivar {

ModuleNamespace g_module;

namespace {

// "Name(a=..., b=...)" as a dataclass shows itself.
std::string record_repr(const char* name, std::initializer_list<std::pair<const char*, nb::handle>> fields) {
    std::string out = std::string(name) + "(";
    bool first = true;
    for (const auto& [field, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += std::string(field) + "=" + py_repr(value);
    }
    return out + ")";
}

// Field-by-field equality of two records of the same type, as a dataclass
// compares its field tuples; other types are not comparable.
template <class R>
nb::object record_eq(nb::handle self, nb::handle other, nb::object (*fields)(const R&)) {
    if (!other.type().is(self.type())) return nb::borrow(Py_NotImplemented);
    nb::object a = fields(nb::cast<const R&>(self));
    nb::object b = fields(nb::cast<const R&>(other));
    return nb::steal(PyObject_RichCompare(a.ptr(), b.ptr(), Py_EQ));
}

// A read-write field that takes any object, None included.
template <class R>
void field(nb::class_<R>& cls, const char* name, nb::object R::*member) {
    cls.def_prop_rw(
        name, [member](const R& r) { return r.*member; },
        [member](R& r, nb::object v) { r.*member = std::move(v); }, nb::for_setter(nb::arg("value").none()));
}

nb::object material_fields(const MaterialProperty& m) { return nb::make_tuple(m.k, m.rho, m.cp); }
nb::object bc_fields(const BoundaryCondition& b) { return nb::make_tuple(b.type, b.value, b.T_inf); }
nb::object solution_fields(const Solution& s) {
    return nb::make_tuple(s.t, s.T_history, s.T_final, s.T_center, s.T_surface, s.method, s.n_steps,
                          s.convergence_info);
}

void init_material(MaterialProperty* self, nb::object k, nb::object rho, nb::object cp) {
    if (plain_number(k) && le_zero(k)) raise_value_error("Thermal conductivity k must be > 0, got " + py_str(k));
    if (le_zero(rho)) raise_value_error("Density rho must be > 0, got " + py_str(rho));
    if (plain_number(cp) && le_zero(cp)) raise_value_error("Specific heat cp must be > 0, got " + py_str(cp));
    new (self) MaterialProperty{std::move(k), std::move(rho), std::move(cp)};
}

// get_k / get_cp: a callable is called with T, a constant is returned as it is.
nb::object evaluate_property(const nb::object& prop, nb::handle T) {
    if (PyCallable_Check(prop.ptr())) return prop(T);
    return prop;
}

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

void init_bc(BoundaryCondition* self, nb::object type, nb::object value, nb::object T_inf) {
    if (py_equals(type, "convection")) {
        if (T_inf.is_none()) raise_value_error("Convection BC requires T_inf (ambient temperature).");
        if (le_zero(value)) raise_value_error("Convection coefficient h must be > 0, got " + py_str(value));
    }
    new (self) BoundaryCondition{std::move(type), std::move(value), std::move(T_inf)};
}

}  // namespace

void bind_records(nb::module_& m) {
    // Stands for "not given" in Solution(), so an explicit None is kept as None.
    nb::object missing = nb::module_::import_("builtins").attr("object")();
    m.attr("_MISSING") = missing;

    auto material = nb::class_<MaterialProperty>(m, "MaterialProperty",
                                 "Properties of the domain's one material: k (W/(m·K)) and cp (J/(kg·K)) "
                                 "constant or callables of temperature (°C), rho (kg/m³) constant.")
        .def("__init__", &init_material, "k"_a.none(), "rho"_a.none(), "cp"_a.none())
        .def("get_k", [](const MaterialProperty& s, nb::handle T) { return evaluate_property(s.k, T); }, "T"_a.none(),
             "Thermal conductivity at T (°C): k(T) when k is callable, else k unchanged.")
        .def("get_cp", [](const MaterialProperty& s, nb::handle T) { return evaluate_property(s.cp, T); }, "T"_a.none(),
             "Specific heat at T (°C): cp(T) when cp is callable, else cp unchanged.")
        .def("thermal_diffusivity", [](nb::handle self, nb::handle T) { return thermal_diffusivity(self, T); },
             "T"_a.none(), "α = k / (rho·cp) at T (°C), m²/s; k is evaluated before cp.")
        .def("__repr__",
             [](const MaterialProperty& s) {
                 return record_repr("MaterialProperty", {{"k", s.k}, {"rho", s.rho}, {"cp", s.cp}});
             })
        .def("__eq__", [](nb::handle a, nb::handle b) { return record_eq<MaterialProperty>(a, b, material_fields); },
             "other"_a.none());
    material.attr("__hash__") = nb::none();

    auto bc = nb::class_<BoundaryCondition>(m, "BoundaryCondition",
                                  "The outer-surface condition: type 'dirichlet' (value = surface °C), 'neumann' "
                                  "(value = outward flux W/m²) or 'convection' (value = h W/(m²·K), T_inf = ambient "
                                  "°C or a callable of time in s).")
        .def("__init__", &init_bc, "type"_a.none(), "value"_a.none(), "T_inf"_a.none() = nb::none())
        .def("__repr__",
             [](const BoundaryCondition& s) {
                 return record_repr("BoundaryCondition", {{"type", s.type}, {"value", s.value}, {"T_inf", s.T_inf}});
             })
        .def("__eq__", [](nb::handle a, nb::handle b) { return record_eq<BoundaryCondition>(a, b, bc_fields); },
             "other"_a.none());
    bc.attr("__hash__") = nb::none();

    auto solution = nb::class_<Solution>(m, "Solution", "Result of a conduction run: time grid, histories and final profile.")
        .def(
            "__init__",
            [](Solution* self, nb::object t, nb::object T_history, nb::object T_final, nb::object T_center,
               nb::object T_surface, nb::object method, nb::object n_steps, nb::object convergence_info) {
                if (convergence_info.is(g_module.get("_MISSING"))) convergence_info = nb::dict();
                new (self) Solution{t, T_history, T_final, T_center, T_surface, method, n_steps, convergence_info};
            },
            "t"_a.none(), "T_history"_a.none(), "T_final"_a.none(), "T_center"_a.none(), "T_surface"_a.none(),
            "method"_a.none(), "n_steps"_a.none(), "convergence_info"_a.none() = missing,
            nb::sig("def __init__(self, t, T_history, T_final, T_center, T_surface, method, n_steps, "
                    "convergence_info: dict = {}) -> None"))
        .def("__repr__",
             [](const Solution& s) {
                 return record_repr("Solution", {{"t", s.t},
                                                 {"T_history", s.T_history},
                                                 {"T_final", s.T_final},
                                                 {"T_center", s.T_center},
                                                 {"T_surface", s.T_surface},
                                                 {"method", s.method},
                                                 {"n_steps", s.n_steps},
                                                 {"convergence_info", s.convergence_info}});
             })
        .def("__eq__", [](nb::handle a, nb::handle b) { return record_eq<Solution>(a, b, solution_fields); },
             "other"_a.none());
    solution.attr("__hash__") = nb::none();

    field(material, "k", &MaterialProperty::k);
    field(material, "rho", &MaterialProperty::rho);
    field(material, "cp", &MaterialProperty::cp);
    field(bc, "type", &BoundaryCondition::type);
    field(bc, "value", &BoundaryCondition::value);
    field(bc, "T_inf", &BoundaryCondition::T_inf);
    field(solution, "t", &Solution::t);
    field(solution, "T_history", &Solution::T_history);
    field(solution, "T_final", &Solution::T_final);
    field(solution, "T_center", &Solution::T_center);
    field(solution, "T_surface", &Solution::T_surface);
    field(solution, "method", &Solution::method);
    field(solution, "n_steps", &Solution::n_steps);
    field(solution, "convergence_info", &Solution::convergence_info);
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
    logger.attr("addHandler")(m.attr("logging").attr("NullHandler")());
    m.attr("logger") = logger;

    nb::object literal = nb::module_::import_("typing").attr("Literal");
    m.attr("Method") = literal[nb::make_tuple("explicit", "implicit", "crank_nicolson")];
    m.attr("BCType") = literal[nb::make_tuple("dirichlet", "neumann", "convection", "symmetry")];

    bind_records(m);

    PyObject* stability = PyErr_NewExceptionWithDoc(
        "pelorand.core.ostivar.StabilityError",
        "The explicit scheme's step is beyond its stability limit (Fourier number too large).", PyExc_RuntimeError,
        nullptr);
    if (!stability) throw nb::python_error();
    m.attr("StabilityError") = nb::steal(stability);

    bind_theta_types(m);
    bind_solver(m);
}
