// pelorand.suites.thermal.furnace.falvorn: the closed-form heat balance of a
// furnace (fuel = useful + flue + wall + other losses), the one-call design
// pipeline with its saving measures, and the assessments built on the
// balance (falvorn_assess.cpp).
//
// The callees (combustion, wall, recovery, result model) and the module
// constants are fetched from the module namespace at every call and the
// balance's helpers through `self`, so patches and subclasses see the calls
// a Python module would make. The arithmetic is in falvorn_kernels.cpp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/finite.hpp"
#include "common/float_dict.hpp"
#include "common/format.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyobjects.hpp"
#include "falvorn_binding.hpp"
#include "falvorn_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::falvorn {

ModuleNamespace g_module;

namespace {

constexpr double kPi = 3.141592653589793;  // math.pi

// Instances keep `_input` in their __dict__, as a Python class would.
struct FurnaceHeatBalance {};

double constant(const char* name) { return as_number(mod(name)); }

nb::handle dict_type() { return reinterpret_cast<PyObject*>(&PyDict_Type); }

// ------------------------------------------------------------ the balance

nb::object flue_gas_temp(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object given = attr_of(input, "flue_gas_temp");
    if (!given.is_none()) return nb::float_(py_float(given));
    return nb::float_(0.7 * as_number(attr_of(input, "operating_temperature")));
}

nb::object wall_area(nb::handle self) { return attr_of(attr_of(self, "_input"), "wall_area_m2"); }

double cyl_wall_loss_kw(nb::handle self, nb::handle wall) {
    nb::object input = attr_of(self, "_input");
    nb::object d_obj = attr_of(input, "wall_diameter_m");
    const double d = py_truth(d_obj) ? py_float(d_obj) : 0.0;
    nb::object l_obj = attr_of(input, "wall_length_m");
    const double length = py_truth(l_obj) ? py_float(l_obj) : 1.0;
    const double area = kPi * d * length;
    return as_number(attr_of(wall, "heat_flux")) * area / 1000.0;
}

[[noreturn]] void infeasible(double denominator) {
    raise_value_error("heat balance infeasible: flue + other losses exceed fuel LHV (denominator = " +
                      py_format(denominator, ".1f") + " kJ/kg). Check flue temp / excess air.");
}

nb::dict run(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object combustion = mod("run_combustion")(input);
    const double lhv = py_float(item(combustion, "fuel_lhv_mj_kg"));
    const double actual_air = py_float(item(combustion, "actual_air"));
    const double m_fg = 1.0 + actual_air;
    // Read now, used in arithmetic only below: a value that is not a number
    // fails where the balance first computes with it, after the wall.
    nb::object t_flue_obj = attr_of(self, "_flue_gas_temp")();
    nb::object t_amb_obj = attr_of(input, "ambient_temp");
    nb::object useful_obj = attr_of(input, "useful_heat_load");

    nb::object wall = attr_of(mod("FurnaceWall")(input), "run")();
    // The wall solves a cylinder only for "cylindrical" and a flat slab for
    // anything else; the loss must follow the same rule.
    double q_wall;
    if (py_equals(attr_of(input, "wall_geometry"), "cylindrical")) {
        q_wall = as_number(attr_of(self, "_cyl_wall_loss_kw")(wall));
    } else {
        const double flux = as_number(attr_of(wall, "heat_flux"));
        q_wall = flux * as_number(attr_of(self, "_wall_area")()) / 1000.0;
    }

    // c_fg = m_fg * _CP_FLUE * (T_fg - T_amb), then D = h * (1.0 - _OTHER_FRACTION) - c_fg.
    const double cp_flue = constant("_CP_FLUE");
    const double t_flue = as_number(t_flue_obj);
    const double t_amb = as_number(t_amb_obj);
    const double other_fraction = constant("_OTHER_FRACTION");
    const BalanceTerms terms = balance_terms(lhv, m_fg, cp_flue, t_flue, t_amb, other_fraction);
    if (terms.denominator <= 0.0) infeasible(terms.denominator);
    // NaN passes the test above; a balance cannot be built on it.
    finite_equals("heat balance denominator", terms.denominator, " kJ/kg",
                  "check fuel_lhv, flue_gas_temp and ambient_temp");
    const double q_useful = as_number(useful_obj);
    const BalanceFlows flows = balance_flows(terms, q_useful, q_wall, other_fraction);
    finite_equals("fuel_input_kw", flows.q_fuel, "", "check useful_heat_load and the wall inputs");
    if (flows.q_fuel < 0.0) {
        raise_value_error("fuel_input_kw = " + py_repr(flows.q_fuel) + " < 0: the useful load (" +
                          py_repr(q_useful) + " kW) plus the wall loss (" + py_repr(q_wall) +
                          " kW) is negative: check useful_heat_load and operating_temperature against ambient_temp");
    }

    nb::dict breakdown;
    breakdown["fuel_input"] = flows.q_fuel;
    breakdown["useful"] = py_float(useful_obj);
    breakdown["flue_gas"] = flows.q_flue;
    breakdown["wall_loss"] = q_wall;
    breakdown["other"] = flows.q_other;

    const double residual = closure_residual(flows.q_fuel, q_useful, flows.q_flue, q_wall, flows.q_other);
    if (residual > 0.01) {
        warn(PyExc_UserWarning, "heat-balance closure residual = " + py_format(residual, ".3f") +
                                    " (> 1%): check furnace inputs (operating temp, wall layers, useful load)");
    }
    nb::dict out;
    out["falvorn"] = breakdown;
    out["thermal_efficiency"] = efficiency_pct(q_useful, flows.q_fuel);
    out["falvorn_residual"] = residual;
    out["fuel_input_kw"] = flows.q_fuel;
    out["fuel_lhv_mj_kg"] = lhv;
    out["mdot_fuel_kg_s"] = flows.mdot_fuel;
    out["mdot_flue_kg_s"] = flows.mdot_fuel * m_fg;
    out["flue_gas_temp"] = t_flue;
    out["wall"] = wall;
    out["combustion"] = combustion;
    return out;
}

nb::object run_falvorn(nb::handle design_input) { return attr_of(mod("FurnaceHeatBalance")(design_input), "run")(); }

// ------------------------------------------------------- design pipeline

nb::dict measure(const char* name, const Saving& s) {
    nb::dict out;
    out["measure"] = name;
    out["saving_kw"] = s.kw;
    out["saving_pct"] = s.pct;
    return out;
}

nb::list saving_potential(nb::handle design_input, nb::handle balance) {
    nb::object breakdown = item(balance, "falvorn");
    const double q_fuel = py_float(item(breakdown, "fuel_input"));
    const double q_flue = py_float(item(breakdown, "flue_gas"));
    const double mdot = py_float(item(balance, "mdot_fuel_kg_s"));
    nb::object comb = item(balance, "combustion");
    const double actual = py_float(item(comb, "actual_air"));
    const double theoretical = py_float(item(comb, "theoretical_air"));

    // mdot * A * _CP_AIR * (_PREHEAT_TEMP - ambient_temp), read in that order.
    const double cp_air = constant("_CP_AIR");
    const double preheat = constant("_PREHEAT_TEMP");
    const double t_amb = as_number(attr_of(design_input, "ambient_temp"));
    const double s_air = air_preheat_kw(mdot, actual, cp_air, preheat, t_amb);
    const double s_oxy = oxygen_enrichment_kw(q_flue, as_number(attr_of(design_input, "excess_air_ratio")), theoretical);
    nb::list out;
    out.append(measure("combustion_air_preheat", clamped_saving(s_air, q_fuel)));
    out.append(measure("oxygen_enrichment", clamped_saving(s_oxy, q_fuel)));
    return out;
}

nb::object furnace_design(nb::handle design_input) {
    nb::object balance = mod("run_falvorn")(design_input);
    nb::object wall = item(balance, "wall");
    nb::object comb = item(balance, "combustion");
    nb::object breakdown = item(balance, "falvorn");
    nb::object measures = mod("_saving_potential")(design_input, balance);

    nb::dict flat_breakdown = float_dict(breakdown);
    nb::list profile;
    for (nb::handle t : attr_of(wall, "temp_profile")) profile.append(py_float(t));

    nb::dict result;
    result["falvorn"] = flat_breakdown;
    result["thermal_efficiency"] = item(balance, "thermal_efficiency");
    result["falvorn_residual"] = item(balance, "falvorn_residual");
    result["theoretical_air"] = item(comb, "theoretical_air");
    result["actual_air"] = item(comb, "actual_air");
    result["flue_gas_composition"] = dict_type()(item(comb, "flue_gas_composition"));  // dict(...)
    result["adiabatic_flame_temp"] = item(comb, "adiabatic_flame_temp");
    result["flue_gas_temp"] = item(balance, "flue_gas_temp");
    result["fuel_input_kw"] = item(balance, "fuel_input_kw");
    result["fuel_lhv_mj_kg"] = item(comb, "fuel_lhv_mj_kg");
    result["wall_outer_surface_temp"] = attr_of(wall, "outer_surface_temp");
    result["wall_heat_flux"] = attr_of(wall, "heat_flux");
    result["wall_temp_profile"] = profile;
    result["wall_used_fem"] = py_truth(attr_of(wall, "used_fem"));
    result["energy_saving_potential"] = measures;

    if (py_truth(attr_of(design_input, "include_heat_recovery"))) {
        nb::object recovery_cls = import_from(import_now("pelorand.suites.thermal.furnace.recovery"), "FurnaceRecovery");
        nb::object recovery = attr_of(recovery_cls(design_input, balance), "run")();
        attr_of(result, "update")(recovery);
        auto recovered_kw = [&]() {
            nb::object heat = item(recovery, "recovery_heat");
            return py_float(py_truth(heat) ? heat : nb::float_(0.0));
        };
        const std::string name = "heat_recovery_" + py_format(attr_of(design_input, "heat_recovery_type"), "");
        nb::dict extra;
        extra["measure"] = name;
        extra["saving_kw"] = recovered_kw();
        const double recovered = recovered_kw();
        extra["saving_pct"] = div_checked(recovered, as_number(item(breakdown, "fuel_input"))) * 100.0;
        attr_of(measures, "append")(extra);
    }
    return attr_of(mod("FurnaceDesignResult"), "model_validate")(result);
}

}  // namespace
}  // namespace pelorand::falvorn

PELORAND_MODULE(falvorn, m) {
    using namespace pelorand;
    using namespace pelorand::falvorn;
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") =
        "Closed-form furnace heat balance, the furnace design pipeline with saving measures, and the "
        "radiation, zonal-uniformity and flue-O2 trim assessments built on the balance.";

    m.attr("math") = import_now("math");
    m.attr("warnings") = import_now("warnings");
    import_into(m, "typing", {"Any"});
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.furnace.combustion", {"run_combustion"});
    import_into(m, "pelorand.suites.thermal.furnace.models", {"FurnaceDesignInput", "FurnaceDesignResult"});
    import_into(m, "pelorand.suites.thermal.furnace.wall", {"FurnaceWall"});

    set_all(m, {"FurnaceHeatBalance", "run_falvorn", "furnace_design"});

    // The packaged table is read once and kept whole; a missing key fails the import.
    nb::object eng = m.attr("load_key_values")("furnace_engineering");
    m.attr("_FUR_ENG") = eng;
    m.attr("_CP_FLUE") = py_float(item(eng, "furnace_cp_flue_kj_kgk"));
    m.attr("_CP_AIR") = py_float(item(eng, "furnace_cp_air_kj_kgk"));
    m.attr("_OTHER_FRACTION") = py_float(item(eng, "furnace_other_loss_fraction"));
    m.attr("_PREHEAT_TEMP") = py_float(item(eng, "furnace_air_preheat_ref_c"));

    auto cls = bind_class<FurnaceHeatBalance>(m, "FurnaceHeatBalance", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                              "Steady heat balance of one furnace design: fuel input = useful "
                                              "load + flue loss + wall loss + other losses.");
    cls.def("__init__", &keep_input, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run,
            "Breakdown (kW), thermal efficiency (%), closure residual, fuel input, LHV, fuel and flue mass flows, "
            "flue temperature, and the wall and combustion results of this balance.");
    cls.def("_flue_gas_temp", &flue_gas_temp, "The flue-gas temperature (°C): as given, else 0.7 × operating.");
    cls.def("_wall_area", &wall_area, "The input's wall area (m²), unconverted.");
    cls.def("_cyl_wall_loss_kw", &cyl_wall_loss_kw, "wall"_a.none(),
            "Loss of a cylindrical wall (kW): its outer-surface flux times π·d·L.");
    m.def("run_falvorn", &run_falvorn, "design_input"_a.none(), "FurnaceHeatBalance(design_input).run().");

    bind_assessments(m);

    m.def("_saving_potential", &saving_potential, "design_input"_a.none(), "balance"_a.none(),
          "Combustion-air preheat and oxygen-enrichment savings of a heat balance (kW and % of fuel input).");
    m.def("furnace_design", &furnace_design, "design_input"_a.none(),
          "The furnace design result: heat balance, combustion and wall figures, saving measures and, when asked "
          "for, waste-heat recovery.");
}
