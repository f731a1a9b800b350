// Assessments of a furnace beyond its heat balance: chamber volume, gas
// radiation to the load, zonal temperature uniformity, and the flue-O2 trim
// (dry O2 of a flue gas, the excess air giving a target O2, and the saving
// of trimming to it).
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/exception_chain.hpp"
#include "common/finite.hpp"
#include "common/float_dict.hpp"
#include "common/format.hpp"
#include "common/pyobjects.hpp"
#include "common/type_checks.hpp"
#include "falvorn_binding.hpp"
#include "falvorn_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace pelorand::falvorn {

namespace {

constexpr const char* kRadiationModule = "pelorand.core.radiation_exchange";

// A number used in arithmetic, which must be finite.
double number(nb::handle obj, const char* name) {
    const double x = as_number(obj);
    finite_equals(name, x);
    return x;
}

nb::object checked(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

// ------------------------------------------------------------- radiation

// float(volume) when given; else (area / 6.0) ** 1.5 with Python's own
// operations, so a missing area or a negative one fails as Python does.
nb::object chamber_volume(nb::handle design_input) {
    nb::object volume = attr_of(design_input, "chamber_volume_m3");
    if (!volume.is_none()) return nb::float_(py_float(volume));
    nb::object area = attr_of(design_input, "wall_area_m2");
    nb::object sixth = checked(PyNumber_TrueDivide(area.ptr(), nb::float_(6.0).ptr()));
    nb::object cube = checked(PyNumber_Power(sixth.ptr(), nb::float_(1.5).ptr(), Py_None));
    return checked(PyNumber_Float(cube.ptr()));
}

nb::dict radiation_assessment(nb::handle design_input, nb::handle balance) {
    require_type(balance, balance.is_none() || PyDict_Check(balance.ptr()), "balance must be a dict or None");
    nb::object rx = import_now(kRadiationModule);
    const double sigma = as_number(import_from(rx, "_SIGMA"));
    nb::object pressure_length = import_from(rx, "flue_gas_pressure_length");
    nb::object emissivity_of = import_from(rx, "gas_emissivity_wsgg");
    nb::object beam_of = import_from(rx, "mean_beam_length");

    nb::object bal = balance.is_none() ? mod("run_falvorn")(design_input) : nb::borrow(balance);
    nb::object combustion = item(bal, "combustion");
    nb::object flue = item(combustion, "flue_gas_composition");
    nb::object volume = mod("furnace_chamber_volume_m3")(design_input);
    nb::object area = attr_of(design_input, "wall_area_m2");
    nb::object beam = beam_of(volume, area);
    nb::object pl = pressure_length(flue, beam);

    // Non-finite inputs (a copied input, a given balance) give no assessment.
    const double flame = py_float(item(combustion, "adiabatic_flame_temp"));
    finite_equals("adiabatic_flame_temp", flame);
    const double t_gas_k = flame + 273.15;
    const double t_load_k = number(attr_of(design_input, "operating_temperature"), "operating_temperature") + 273.15;
    const double eps_g = as_number(emissivity_of(t_gas_k, item(pl, "p_total_L")));
    const double eps_w = number(attr_of(design_input, "inner_emissivity"), "inner_emissivity");
    const double eps_eff = div_checked(eps_g * eps_w, eps_g + eps_w - eps_g * eps_w);
    const double t_gas_4 = pow_checked(t_gas_k, 4.0);
    const double q_flux = sigma * eps_eff * (t_gas_4 - pow_checked(t_load_k, 4.0));
    const double q_rad_kw = q_flux * number(area, "wall_area_m2") / 1000.0;
    const double dt = t_gas_k - t_load_k;
    const double h_rad = dt > 0.0 ? q_flux / dt : 0.0;
    const double h_conv = py_float(item(mod("_FUR_ENG"), "furnace_inner_h_conv_w_m2k"));
    const double share = h_rad + h_conv > 0.0 ? h_rad / (h_rad + h_conv) * 100.0 : 0.0;

    const std::pair<const char*, double> values[] = {
        {"chamber_volume_m3", py_float(volume)},
        {"mean_beam_length_m", py_float(beam)},
        {"p_h2o_L", py_float(item(pl, "p_h2o_L"))},
        {"p_co2_L", py_float(item(pl, "p_co2_L"))},
        {"gas_emissivity", eps_g},
        {"wall_emissivity", eps_w},
        {"effective_emissivity", eps_eff},
        {"radiation_flux_w_m2", q_flux},
        {"radiation_kw", q_rad_kw},
        {"radiation_htc_w_m2k", h_rad},
        {"convection_htc_w_m2k", h_conv},
        {"radiation_share_of_gas_ostivar", share},
        {"gas_temperature_k", t_gas_k},
        {"load_temperature_k", t_load_k},
    };
    nb::dict out;
    for (const auto& [key, value] : values) {
        // What the outside functions return is checked here (and overflow).
        finite_equals(std::string("radiation assessment: ") + key, value, "", "check chamber_volume_m3 and the balance");
        out[key] = value;
    }
    return out;
}

// ------------------------------------------------------------------ zones

// Finite zone temperatures whose statistics overflow (a sum or a spread
// beyond the largest double) give no uniformity figures. NaN zones keep
// Python's max/min order and are reported as they come out.
void check_zone_stats(const ZoneStats& z, const std::vector<double>& ts, double target) {
    for (double t : ts) {
        if (!std::isfinite(t)) return;
    }
    const std::pair<const char*, double> figures[] = {
        {"mean_temperature_c", z.t_mean}, {"spread_c", z.spread}, {"std_c", z.std},
        {"uniformity_index", z.uniformity}, {"max_deviation_from_target_c", z.max_deviation},
    };
    for (const auto& [name, value] : figures) {
        finite_result(std::string("zonal uniformity: ") + name, value, "",
                      {{"max_temperature_c", z.t_max}, {"min_temperature_c", z.t_min},
                       {"target_temperature_c", target}});
    }
}

nb::dict zonal_uniformity(nb::handle zones, nb::handle target_obj) {
    require_type(zones, PyList_Check(zones.ptr()), "zone_temperatures_c must be a list of numbers");
    const double target = py_float(target_obj);
    const std::size_t n = length_of(zones);
    if (n == 0) raise_value_error("zone_temperatures_c must be non-empty");
    // Every deviation and the band test would be NaN or meaningless.
    finite_equals("target_temperature_c", target);
    std::vector<double> ts;
    ts.reserve(n);
    for (nb::handle t : zones) ts.push_back(py_float(t));
    const ZoneStats z = zone_stats(ts, target);
    check_zone_stats(z, ts, target);

    nb::dict out;
    out["n_zones"] = ts.size();
    out["target_temperature_c"] = target;
    out["zone_temperatures_c"] = float_list(ts);
    out["max_temperature_c"] = z.t_max;
    out["min_temperature_c"] = z.t_min;
    out["mean_temperature_c"] = z.t_mean;
    out["spread_c"] = z.spread;
    out["std_c"] = z.std;
    out["uniformity_index"] = z.uniformity;
    out["max_deviation_from_target_c"] = z.max_deviation;
    out["meets_band"] = z.meets_band;
    return out;
}

// ---------------------------------------------------------------- flue O2

// float(flue.get(species, 0.0))
double species_fraction(nb::handle flue, const char* species) {
    if (PyDict_CheckExact(flue.ptr())) {
        // Held while converted, as flue.get() hands it over: its __float__
        // may delete the entry, which would free a borrowed item.
        nb::object v = nb::borrow(PyDict_GetItemWithError(flue.ptr(), interned(species).ptr()));
        if (v.is_valid()) return py_float(v);
        if (PyErr_Occurred()) throw nb::python_error();
        return 0.0;
    }
    return py_float(attr_of(flue, "get")(species, 0.0));
}

double flue_o2_dry_pct(nb::handle flue) {
    require_type(flue, PyDict_Check(flue.ptr()), "flue_composition must be a dict");
    const double co2 = species_fraction(flue, "CO2");
    const double n2 = species_fraction(flue, "N2");
    const double o2 = species_fraction(flue, "O2");
    // An analyser reading cannot come from a NaN or infinite fraction (it
    // would be NaN, or 0 % for an infinite nitrogen share).
    finite_equals("flue_composition['CO2']", co2);
    finite_equals("flue_composition['N2']", n2);
    finite_equals("flue_composition['O2']", o2);
    return dry_o2_pct(co2, n2, o2);
}

// The composition goes to the combustion model unchanged, whatever it is.
double excess_air_for_flue_o2(nb::handle composition_obj, nb::handle target_obj) {
    nb::object composition = nb::borrow(composition_obj);
    const double target = py_float(target_obj);
    nb::object brentq = import_from(import_now("scipy.optimize"), "brentq");
    nb::object flue_of = import_from(import_now("pelorand.core.combustion_model"), "flue_gas_composition");
    if (!(0.0 < target && target < 21.0)) raise_value_error("target O2 = " + py_repr(target) + " outside (0, 21) vol%");

    nb::object residual = nb::cpp_function(
        [composition, target, flue_of](nb::handle alpha) {
            nb::object dry_o2 = mod("flue_o2_dry_pct");
            return as_number(dry_o2(flue_of(composition, alpha))) - target;
        },
        nb::name("_res"), "alpha"_a.none());
    nb::object root;
    try {
        root = brentq(residual, 1.0, 3.0, "xtol"_a = 1e-8);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        raise_from(PyExc_ValueError,
                   "cannot solve excess air for O2 = " + py_repr(target) +
                       " vol% (alpha range [1, 3]): check fuel composition",
                   e);
    }
    return py_float(root);
}

nb::dict o2_trim_assessment(nb::handle design_input, nb::handle target_obj) {
    const double target = py_float(target_obj);
    nb::dict fuel = float_dict(attr_of(design_input, "fuel_composition"));
    const double alpha_after = as_number(mod("excess_air_for_flue_o2")(fuel, target));
    nb::object alpha_now = attr_of(design_input, "excess_air_ratio");
    // A trim only ever lowers the excess air; no balance runs before this check.
    if (py_compare(nb::float_(alpha_after), alpha_now, Py_GE)) {
        raise_value_error("target O2 " + py_format(target, ".1f") + " vol% implies alpha " +
                          py_format(alpha_after, ".3f") + " >= current " + py_format(alpha_now, ".3f") +
                          ": trim only reduces excess air");
    }
    nb::object run_falvorn = mod("run_falvorn");
    nb::object base = run_falvorn(design_input);
    nb::dict update;
    update["excess_air_ratio"] = alpha_after;
    nb::object trim = run_falvorn(attr_of(design_input, "model_copy")("update"_a = update));

    const double q_fuel_base = py_float(item(item(base, "falvorn"), "fuel_input"));
    const double q_fuel_trim = py_float(item(item(trim, "falvorn"), "fuel_input"));
    const double eff_base = py_float(item(base, "thermal_efficiency"));
    const double eff_trim = py_float(item(trim, "thermal_efficiency"));
    const double saving_kw = q_fuel_base - q_fuel_trim;
    // A copy made without validation may carry NaN here; the annual figures
    // would then be NaN.
    const double annual_h = finite_float_equals(attr_of(design_input, "annual_operating_hours"), "annual_operating_hours");
    const double price = finite_float_equals(attr_of(design_input, "fuel_price"), "fuel_price");
    const double o2_before =
        as_number(mod("flue_o2_dry_pct")(item(item(base, "combustion"), "flue_gas_composition")));

    nb::dict out;
    out["o2_before_dry_pct"] = o2_before;
    out["o2_after_dry_pct"] = target;
    out["alpha_before"] = py_float(alpha_now);
    out["alpha_after"] = alpha_after;
    out["efficiency_before_pct"] = eff_base;
    out["efficiency_after_pct"] = eff_trim;
    out["efficiency_gain_pct"] = eff_trim - eff_base;
    out["fuel_input_before_kw"] = q_fuel_base;
    out["fuel_input_after_kw"] = q_fuel_trim;
    out["fuel_saving_kw"] = saving_kw;
    out["fuel_saving_pct"] = q_fuel_base != 0.0 ? saving_kw / q_fuel_base * 100.0 : 0.0;
    out["annual_saving_kwh"] = annual_h * saving_kw;
    out["annual_saving_yuan"] = (annual_h * saving_kw) * price;
    return out;
}

}  // namespace

void bind_assessments(nb::module_& m) {
    m.def("furnace_chamber_volume_m3", &chamber_volume, "design_input"_a.none(),
          "Chamber volume (m³): as given, else a cube sharing the wall area over its six faces.");
    m.def("radiation_assessment", &radiation_assessment, "design_input"_a.none(), "balance"_a.none() = nb::none(),
          "Gas radiation from the flame to the load: beam length, WSGG gas emissivity, effective emissivity, "
          "radiative flux and power, and the radiative share of gas-to-load heat transfer.");
    m.def("flue_o2_dry_pct", &flue_o2_dry_pct, "flue_composition"_a.none(),
          "O2 of a flue-gas composition on a dry basis (vol%), as an O2 analyser reads it.");
    m.def("zonal_uniformity", &zonal_uniformity, "zone_temperatures_c"_a.none(), "target_temperature_c"_a.none(),
          "Spread, population standard deviation, uniformity index and ±25 K band check of zone temperatures.");
    m.def("excess_air_for_flue_o2", &excess_air_for_flue_o2, "fuel_composition"_a.none(), "target_o2_dry_pct"_a.none(),
          "The excess-air ratio in [1, 3] at which the fuel's flue gas shows the target dry O2 (vol%).");
    m.def("o2_trim_assessment", &o2_trim_assessment, "design_input"_a.none(), "target_o2_dry_pct"_a.none(),
          "O2, excess air, efficiency and fuel input before and after trimming to a target dry O2, with the "
          "annual energy and money saved.");
}

}  // namespace pelorand::falvorn
