// pelorand.suites.thermal.furnace.combustion: the furnace suite's layer over
// the outside combustion model. For one design input it settles the fuel's
// heat of formation and heating value and asks the model for the air demand,
// the flue gas and the adiabatic flame temperature. The fuel-switching
// comparison lives here too (combustion_switching.cpp).
//
// The model's functions and the module tables are fetched from the module
// namespace at every call, so replacing them (tests, spies) works as it would
// on a Python module.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "combustion_binding.hpp"
#include "common/float_dict.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::combustion {

ModuleNamespace g_module;

namespace {

// Instances keep `_input` in their __dict__, as a Python class would.
struct FurnaceCombustion {};

// _FUEL_HF.get(fuel_type, 0.0)
nb::object heat_of_formation(nb::handle fuel_type) {
    nb::object table = mod("_FUEL_HF");
    if (PyDict_Check(table.ptr())) {
        PyObject* hf = PyDict_GetItemWithError(table.ptr(), fuel_type.ptr());
        if (hf) return nb::borrow(hf);
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::float_(0.0);
    }
    return attr_of(table, "get")(fuel_type, 0.0);
}

nb::dict run(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::dict comp = float_dict(attr_of(input, "fuel_composition"));
    nb::object hf = heat_of_formation(attr_of(input, "fuel_type"));

    nb::object lhv_given = attr_of(input, "fuel_lhv");
    const double lhv = lhv_given.is_none()
                           ? py_float(mod("lhv_from_composition")(comp, "fuel_hf_kj_per_kg"_a = hf))
                           : py_float(lhv_given);
    nb::object alpha = attr_of(input, "excess_air_ratio");
    nb::object t_air = attr_of(input, "ambient_temp");
    const double theoretical = py_float(mod("stoichiometric_air")(comp));
    const double actual = py_float(mod("actual_air")(comp, alpha));
    nb::dict flue = float_dict(mod("flue_gas_composition")(comp, alpha));
    const double flame = py_float(mod("adiabatic_flame_temperature")(comp, alpha, "T_air"_a = t_air,
                                                                      "fuel_hf_kj_per_kg"_a = hf));
    nb::dict out;
    out["theoretical_air"] = theoretical;
    out["actual_air"] = actual;
    out["flue_gas_composition"] = flue;
    out["adiabatic_flame_temp"] = flame;
    out["fuel_lhv_mj_kg"] = lhv;
    return out;
}

nb::object run_combustion(nb::handle design_input) { return attr_of(mod("FurnaceCombustion")(design_input), "run")(); }

nb::dict fuel_hf_table() {
    nb::dict hf;
    hf["natural_gas"] = -4666.0;
    hf["hydrogen"] = 0.0;
    hf["ammonia"] = -2712.0;
    hf["coal"] = 0.0;
    hf["oil"] = 0.0;
    hf["biomass"] = 0.0;
    return hf;
}

nb::dict composition(std::initializer_list<std::pair<const char*, double>> items) {
    nb::dict out;
    for (const auto& [key, value] : items) out[key] = value;
    return out;
}

// Mass fractions as fired; a key left out of an entry is absent, not zero.
nb::dict fuel_compositions() {
    nb::dict table;
    table["natural_gas"] = composition(
        {{"C", 0.749}, {"H", 0.251}, {"O", 0.0}, {"N", 0.0}, {"S", 0.0}, {"ash", 0.0}, {"moisture", 0.0}});
    table["hydrogen"] = composition({{"H", 1.0}});
    table["ammonia"] = composition({{"N", 0.8235}, {"H", 0.1765}});
    table["coal"] = composition(
        {{"C", 0.8}, {"H", 0.05}, {"O", 0.05}, {"N", 0.01}, {"S", 0.01}, {"ash", 0.06}, {"moisture", 0.02}});
    table["oil"] = composition({{"C", 0.87}, {"H", 0.11}, {"O", 0.01}, {"S", 0.01}, {"ash", 0.0}, {"moisture", 0.0}});
    return table;
}

}  // namespace

nb::object mod(const char* name) { return g_module.get(name); }

}  // namespace pelorand::combustion

PELORAND_MODULE(combustion, m) {
    using namespace pelorand;
    using namespace pelorand::combustion;
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") =
        "Fuel heating value, combustion air, flue gas and adiabatic flame temperature of a furnace design, and "
        "the comparison of fuels at the same furnace duty.";

    import_into(m, "typing", {"Any"});
    import_into(m, "pelorand.core.combustion_model", {"actual_air", "adiabatic_flame_temperature",
                                                      "flue_gas_composition", "lhv_from_composition",
                                                      "stoichiometric_air"});
    import_into(m, "pelorand.suites.thermal.furnace.models", {"FurnaceDesignInput"});

    set_all(m, {"FurnaceCombustion", "run_combustion"});
    m.attr("_FUEL_HF") = fuel_hf_table();

    auto cls = bind_class<FurnaceCombustion>(m, "FurnaceCombustion", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                             "Combustion figures of one furnace design input.");
    cls.def("__init__", &keep_input, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run,
            "Theoretical and actual air (kg/kg fuel), wet flue-gas mole fractions, adiabatic flame temperature "
            "(°C) and LHV (MJ/kg), computed afresh.");
    m.def("run_combustion", &run_combustion, "design_input"_a.none(), "FurnaceCombustion(design_input).run().");

    m.attr("_FUEL_COMPOSITIONS") = fuel_compositions();
    bind_fuel_switching(m);
}
