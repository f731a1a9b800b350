// pelorand.suites.thermal.building_hvac.design: the building design pipeline.
//
// hvac_design runs loads, annual energy, thermal bridges and compliance in
// that order, sizes the plant by the packaged margin and returns one
// BuildingHVACResult. The stages and the result model are looked up in the
// module namespace at each call, so a replaced stage is the one that runs;
// no stage is guarded and nothing is cached between calls.
#include <nanobind/nanobind.h>

#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

nb::object as_float(nb::handle stage_result, const char* key) { return nb::float_(py_float(item(stage_result, key))); }

nb::object hvac_design(nb::handle design_input, nb::handle standards) {
    nb::object loads = mod("run_loads")(design_input);
    nb::object energy = mod("run_energy")(design_input, loads);
    nb::object bridges = mod("run_glessin")(design_input);
    nb::object compliance = mod("run_compliance")(design_input, loads, energy, standards);

    const double peak_cooling = py_float(item(loads, "peak_cooling_load_kw"));
    const double peak_heating = py_float(item(loads, "peak_heating_load_kw"));
    // Read after every stage has run, at each call.
    const double margin = py_float(item(mod("_ENG"), "equipment_sizing_margin"));

    nb::object result_model = mod("BuildingHVACResult");
    nb::dict fields;
    fields["peak_cooling_load_kw"] = nb::float_(peak_cooling);
    fields["peak_heating_load_kw"] = nb::float_(peak_heating);
    fields["hourly_cooling_load"] = item(loads, "hourly_cooling_load");
    fields["hourly_heating_load"] = item(loads, "hourly_heating_load");
    fields["load_breakdown"] = item(loads, "load_breakdown");
    for (const char* key : {"annual_cooling_energy_kwh", "annual_heating_energy_kwh", "annual_total_energy_kwh",
                            "eui_kwh_m2"}) {
        fields[key] = as_float(energy, key);
    }
    fields["recommended_chiller_capacity_kw"] = nb::float_(peak_cooling * margin);
    fields["recommended_boiler_capacity_kw"] = nb::float_(peak_heating * margin);
    fields["glessin_psi_values"] = attr_of(bridges, "get")("glessin_psi_values");
    fields["compliance"] = item(compliance, "compliance");
    fields["compliance_meta"] = item(compliance, "compliance_meta");
    nb::object result = nb::steal(PyObject_Call(result_model.ptr(), nb::tuple().ptr(), fields.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

}  // namespace

PELORAND_MODULE(design, m) {
    install_error_translator();
    g_module.bind(m);

    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.building_hvac.compliance", {"run_compliance"});
    import_into(m, "pelorand.suites.thermal.building_hvac.energy", {"run_energy"});
    import_into(m, "pelorand.suites.thermal.building_hvac.loads", {"run_loads"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput", "BuildingHVACResult"});
    import_into(m, "pelorand.suites.thermal.building_hvac.glessin", {"run_glessin"});
    set_all(m, {"hvac_design"});
    // The sizing margin is read from this table at every call, not here.
    m.attr("_ENG") = attr_of(m, "load_key_values")("hvac_design_conditions");

    m.def("hvac_design", &hvac_design, "design_input"_a.none(), "standards"_a.none() = nb::none(),
          "Loads, annual energy, thermal bridges, compliance and plant sizes of a building design.");
}
