// pelorand.suites.thermal.building_hvac.glessin: linear thermal transmittance
// (Psi, W/(m·K)) of each thermal-bridge type of a building design, from the
// optional 2D finite-element backend or the packaged EN ISO 14683 defaults.
//
// The backend is imported only when a design asks for it (the import is then
// cached by Python for the process); every failure of the backend for a
// bridge falls back to the default with a warning. Methods are reached
// through `self` and module values are looked up at each call.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/finite.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr const char* kBackendModule = "pelorand.core.fem_thermal_2d";
constexpr double kUnknownTypePsi = 0.1;  // W/(m·K), for a bridge type without a tabulated default

// Instances keep their state (_input) in their __dict__.
struct BuildingThermalBridge {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

nb::object backend_class() { return import_from(import_now(kBackendModule), "ThermalBridge2D"); }

nb::object default_psi(nb::handle bridge) {
    return attr_of(mod("_DEFAULT_PSI"), "get")(attr_of(bridge, "type"), kUnknownTypePsi);
}

nb::object fem_available() { return attr_of(backend_class(), "is_available")(); }

// The backend's Psi of one bridge, as a float. A NaN or infinite Psi would
// poison the bridge load downstream: it is a failure of the backend like any
// other.
nb::object backend_psi(nb::handle backend_cls, nb::handle bridge) {
    nb::object backend = backend_cls();
    nb::object compute = attr_of(backend, "compute_psi_value");
    nb::object geometry = attr_of(bridge, "geometry_params");
    nb::object materials = attr_of(bridge, "materials");
    nb::object result = compute(geometry, materials, "use_fem"_a = true);
    // Raised as a Python error: the caller's fallback catches those.
    return nb::float_(finite_got("Psi", py_float(attr_of(result, "psi")), PyExc_ValueError));
}

nb::object bridge_psi(nb::handle self, nb::handle bridge, nb::handle fem) {
    (void)self;
    if (!py_truth(fem)) return default_psi(bridge);
    nb::object backend_cls = backend_class();  // outside the guard: a missing backend module propagates
    try {
        return backend_psi(backend_cls, bridge);
    } catch (nb::python_error& e) {
        // Ordinary errors fall back; interrupts and exit requests pass.
        if (!e.matches(PyExc_Exception)) throw;
        const std::string type = py_str(attr_of(bridge, "type"));
        const std::string reason = py_str(e.value());
        warn(PyExc_UserWarning, "FEM Psi failed for '" + type + "' (" + reason + "); using EN ISO 14683 default");
        return default_psi(bridge);
    }
}

nb::dict run(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object listed = attr_of(input, "glessins");
    nb::object bridges = py_truth(listed) ? listed : nb::list();
    nb::dict psi_values;
    bool used_fem = false;
    const bool asked = py_truth(attr_of(input, "use_fem_glessin"));
    nb::object fem_obj = asked ? attr_of(self, "_fem_available")() : nb::bool_(false);
    const bool fem = py_truth(fem_obj);
    if (asked && !fem) {
        warn(PyExc_UserWarning,
             "use_fem_glessin=true but FEniCSx is unavailable: using EN ISO 14683 default Psi values");
    }
    for (nb::handle bridge : bridges) {
        nb::object psi = attr_of(self, "_bridge_psi")(bridge, fem_obj);
        psi_values[attr_of(bridge, "type")] = psi;
        used_fem = used_fem || fem;
    }
    nb::dict out;
    out["glessin_psi_values"] = psi_values;
    out["used_fem"] = used_fem;
    return out;
}

nb::object run_glessin(nb::handle design_input) {
    return attr_of(mod("BuildingThermalBridge")(design_input), "run")();
}

}  // namespace

PELORAND_MODULE(glessin, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("warnings") = nb::module_::import_("warnings");
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
    set_all(m, {"BuildingThermalBridge", "run_glessin"});
    // The packaged defaults are read once; a missing key fails the import.
    nb::object eng = attr_of(m, "load_key_values")("glessin_psi_defaults");
    m.attr("_ENG") = eng;
    nb::dict defaults;
    defaults["window_frame"] = py_float(item(eng, "psi_window_frame"));
    defaults["balcony_slab"] = py_float(item(eng, "psi_balcony_slab"));
    defaults["beam_column"] = py_float(item(eng, "psi_beam_column"));
    m.attr("_DEFAULT_PSI") = defaults;

    auto cls = bind_class<BuildingThermalBridge>(m, "BuildingThermalBridge", nb::dynamic_attr(),
                                                 nb::is_weak_referenceable(),
                                                 "Linear thermal transmittance (Psi) of each thermal bridge of a design.");
    cls.def("__init__", &keep_input, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run, "Psi per bridge type (W/(m·K)) and whether the 2D backend was used.");
    cls.def_static("_fem_available", &fem_available);
    cls.def("_bridge_psi", &bridge_psi, "bridge"_a.none(), "fem"_a.none());

    m.def("run_glessin", &run_glessin, "design_input"_a.none(), "BuildingThermalBridge(design_input).run().");
}
