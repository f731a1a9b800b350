// pelorand.suites.pharma.lyophilization.structure: from ice nucleation to the
// pore radius of the dried cake. Deeper supercooling and faster cooling give
// smaller ice crystals, hence smaller pores and a higher dried-layer
// resistance.
//
// Functions reach each other, the freezing point of `freezing` and the module
// constants through the module namespace at call time, so a caller who
// replaces one of them (a spy, another crystal-size law) changes every
// function built on it. Random draws come from NumPy's default_rng(seed),
// one generator per call, in the order a NumPy user would draw them.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr double kSucroseMolarMass = 0.3423;  // kg/mol, the default of `freezing`
constexpr double kSupercoolingFloor = 0.5;    // K
constexpr double kCoolRateFloor = 0.1;        // °C/min
constexpr double kCoolRateExponent = 0.15;
constexpr double kPoreFactor = 0.5;
constexpr double kFallbackRadius = 2.0e-5;    // m
constexpr double kClipSigmas = 4.0;
constexpr double kKelvin = 273.16;            // absolute zero at -273.16 °C

ModuleNamespace g_module;

// A float parameter that may be None.
nb::object optional_float(nb::handle obj) {
    return obj.is_none() ? nb::object(nb::none()) : nb::object(nb::float_(as_number(obj)));
}

std::string freezing_point_text(double t_f) { return "(" + py_format(t_f, ".2f") + " °C)"; }

// ------------------------------------------------------------ functions

double supercooling(nb::handle T_nuc_obj, nb::handle solids_obj, nb::handle freeze_point_obj,
                    nb::handle molar_mass_obj) {
    const double T_nuc = as_number(T_nuc_obj);
    const double solids = as_number(solids_obj);
    nb::object freeze_point = optional_float(freeze_point_obj);
    const double molar_mass = as_number(molar_mass_obj);

    const double t_f = freeze_point.is_none()
                           ? as_number(g_module.get("freeze_point_from_solids")(nb::float_(solids), nb::float_(molar_mass)))
                           : as_number(freeze_point);
    if (T_nuc >= t_f) {
        raise_value_error("Nucleation temperature must be below the freezing point " + freezing_point_text(t_f) +
                          "; got " + py_repr(T_nuc) + " °C.");
    }
    // NaN would pass the comparison above and turn every size into NaN.
    finite_sentence("Nucleation temperature", T_nuc, " °C");
    finite_sentence("Freezing point", t_f, " °C");
    return py_max2(t_f - T_nuc, kSupercoolingFloor);
}

double ice_crystal_size(nb::handle T_nuc_obj, nb::handle cool_rate_obj, nb::handle model, nb::handle solids_obj,
                        nb::handle freeze_point_obj, nb::handle molar_mass_obj) {
    const double T_nuc = as_number(T_nuc_obj);
    const double cool_rate = as_number(cool_rate_obj);
    const double solids = as_number(solids_obj);
    nb::object freeze_point = optional_float(freeze_point_obj);
    const double molar_mass = as_number(molar_mass_obj);

    if (!(cool_rate > 0.0)) raise_value_error("Cooling rate must be > 0 °C/min; got " + py_repr(cool_rate) + ".");
    const double dT = as_number(
        g_module.get("_supercooling")(nb::float_(T_nuc), nb::float_(solids), freeze_point, nb::float_(molar_mass)));
    double exponent;
    if (py_equals(model, "nakagawa")) {
        exponent = 0.8;
    } else if (py_equals(model, "power_law")) {
        exponent = 1.0;
    } else {
        raise_value_error("Unknown crystal-size model '" + py_str(model) + "'. Expected: nakagawa, power_law.");
    }
    above_absolute_zero("Nucleation temperature", T_nuc, kKelvin);
    const double d_ref = as_number(g_module.get("_D_REF"));
    const double dT_ref = as_number(g_module.get("_DT_REF"));
    // Python's arithmetic: a (replaced) supercooling of 0 divides by zero.
    double d = d_ref * pow_checked(div_checked(dT_ref, dT), exponent);
    d = d * pow_checked(1.0 / py_max2(cool_rate, kCoolRateFloor), kCoolRateExponent);
    return d;
}

double pore_radius(nb::handle T_nuc_obj, nb::handle solids_obj, nb::handle model, nb::handle cool_rate_obj,
                   nb::handle freeze_point_obj, nb::handle molar_mass_obj) {
    const double T_nuc = as_number(T_nuc_obj);
    const double solids = as_number(solids_obj);
    const double cool_rate = as_number(cool_rate_obj);
    nb::object freeze_point = optional_float(freeze_point_obj);
    const double molar_mass = as_number(molar_mass_obj);
    const double d = as_number(g_module.get("ice_crystal_size_from_nucleation")(
        nb::float_(T_nuc), nb::float_(cool_rate), model, nb::float_(solids), freeze_point, nb::float_(molar_mass)));
    return kPoreFactor * d * (1.0 - solids);
}

// t_f from the recipe, else from the solids content; then the recipe's
// nucleation temperature, else t_f minus its supercooling (Python arithmetic:
// a recipe with neither fails with Python's TypeError).
template <class DeriveFreezingPoint>
std::pair<nb::object, nb::object> recipe_temperatures(nb::handle recipe, DeriveFreezingPoint&& derive_freezing_point) {
    nb::object t_f = attr_of(recipe, "freeze_point_C");
    if (t_f.is_none()) t_f = derive_freezing_point();
    nb::object t_nuc = attr_of(recipe, "nucleation_temperature_C");
    if (t_nuc.is_none()) t_nuc = py_sub(t_f, attr_of(recipe, "supercooling_delta_C"));
    return {t_f, t_nuc};
}

double structure_linked_rp(nb::handle recipe, nb::handle solids_obj, nb::handle base_rp_obj, nb::handle model,
                           nb::handle molar_mass_obj) {
    const double solids = as_number(solids_obj);
    nb::object base_rp = optional_float(base_rp_obj);
    const double molar_mass = as_number(molar_mass_obj);
    if (base_rp.is_none()) base_rp = nb::float_(kFallbackRadius);

    auto [t_f, t_nuc] = recipe_temperatures(recipe, [&]() {
        return g_module.get("freeze_point_from_solids")(nb::float_(solids), nb::float_(molar_mass));
    });
    nb::object cool_rate = attr_of(recipe, "cool_rate_C_per_min");
    if (cool_rate.is_none()) return as_number(base_rp);
    return as_number(g_module.get("pore_radius_from_nucleation")(
        t_nuc, nb::float_(solids), "model"_a = model, "cool_rate"_a = cool_rate, "freeze_point_C"_a = t_f,
        "molar_mass"_a = nb::float_(molar_mass)));
}

nb::object rng_for(nb::handle seed) {
    return nb::module_::import_("numpy").attr("random").attr("default_rng")(seed);
}

nb::object nucleation_temperature_distribution(nb::handle mean_obj, nb::handle sigma_obj, nb::handle n,
                                               nb::handle seed) {
    const double mean = as_number(mean_obj);
    const double sigma = as_number(sigma_obj);
    if (!(sigma > 0.0)) raise_value_error("sigma must be > 0 °C; got " + py_repr(sigma) + ".");
    if (py_compare(n, nb::int_(0), Py_LE)) raise_value_error("n must be > 0; got " + py_str(n) + ".");
    finite_sentence("Mean nucleation temperature", mean, " °C");
    finite_sentence("sigma", sigma);
    // The draws reach down to the mean - 4 sigma.
    above_absolute_zero("Lowest nucleation temperature (mean - 4 sigma)", mean - kClipSigmas * sigma, kKelvin);
    nb::object samples = rng_for(seed).attr("normal")(nb::float_(mean), nb::float_(sigma), n);
    return nb::module_::import_("numpy").attr("clip")(samples, nb::float_(mean - kClipSigmas * sigma),
                                                      nb::float_(mean + kClipSigmas * sigma));
}

nb::object structure_linked_batch(nb::handle layout, nb::handle recipe, nb::handle solids_obj, nb::handle model,
                                  nb::handle sigma_obj, nb::handle seed) {
    const double solids = as_number(solids_obj);
    const double sigma = as_number(sigma_obj);

    auto [t_f_obj, t_nuc_mean_obj] =
        recipe_temperatures(recipe, [&]() { return g_module.get("freeze_point_from_solids")(nb::float_(solids)); });
    const double t_f = as_number(t_f_obj);
    const double t_nuc_mean = as_number(t_nuc_mean_obj);
    // A mean at or above the freezing point cannot give a batch; refuse it
    // before drawing rather than failing on whichever draw lands there.
    if (!(t_nuc_mean < t_f)) {
        raise_value_error("Nucleation temperature must be below the freezing point " + freezing_point_text(t_f) +
                          "; got " + py_repr(t_nuc_mean) + " °C.");
    }
    // The draws are floored at the mean - 4 sigma_nuc.
    above_absolute_zero("Lowest nucleation temperature (mean - 4 sigma_nuc)",
                        py_min2(t_nuc_mean, t_nuc_mean - kClipSigmas * sigma), kKelvin);

    std::vector<nb::object> names;
    for (nb::handle zone : attr_of(layout, "zones")) names.push_back(attr_of(zone, "name"));

    nb::object rng = rng_for(seed);
    nb::object normal = rng.attr("normal");
    const nb::object mean = nb::float_(t_nuc_mean), scale = nb::float_(sigma);
    nb::dict result;
    for (const nb::object& name : names) {
        double t_nuc = py_float(normal(mean, scale));
        t_nuc = py_max2(t_nuc_mean - kClipSigmas * sigma, t_nuc);
        // Draws in the upper tail would reach the freezing point and abort the
        // whole batch; within 0.5 K of it the supercooling floor applies anyway.
        t_nuc = py_min2(t_nuc, t_f - kSupercoolingFloor);
        nb::object rate = attr_of(recipe, "cool_rate_C_per_min");
        if (!py_truth(rate)) rate = nb::float_(1.0);
        result[name] = g_module.get("pore_radius_from_nucleation")(nb::float_(t_nuc), nb::float_(solids), "model"_a = model, "cool_rate"_a = rate,
                            "freeze_point_C"_a = t_f_obj);
    }
    return result;
}

}  // namespace

PELORAND_MODULE(structure, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.config.pharma_schemas", {"FreezeRecipe"});
    import_into(m, "pelorand.suites.pharma.lyophilization.freezing", {"freeze_point_from_solids"});
    m.attr("_D_REF") = 6.0e-5;
    m.attr("_DT_REF") = 5.0;

    m.def("_supercooling", &supercooling, "T_nuc"_a.none(), "solids_concentration"_a.none(),
          "freeze_point_C"_a.none(), "molar_mass"_a.none(),
          "Supercooling t_f - T_nuc in K, at least 0.5 K.");
    m.def("ice_crystal_size_from_nucleation", &ice_crystal_size, "T_nuc"_a.none(), "cool_rate"_a.none() = 1.0,
          "model"_a.none() = "nakagawa", "solids_concentration"_a.none() = 0.05, "freeze_point_C"_a.none() = nb::none(),
          "molar_mass"_a.none() = kSucroseMolarMass,
          "Mean ice-crystal size in m: 6e-5·(5 K/ΔT)^m·(1/max(rate, 0.1))^0.15, m = 0.8 ('nakagawa') or 1.0 "
          "('power_law'); cooling rate in °C/min.");
    m.def("pore_radius_from_nucleation", &pore_radius, "T_nuc"_a.none(), "solids_concentration"_a.none(),
          "model"_a.none() = "nakagawa", "cool_rate"_a.none() = 1.0, "freeze_point_C"_a.none() = nb::none(),
          "molar_mass"_a.none() = kSucroseMolarMass,
          "Dried-cake pore radius in m: half the crystal size times (1 - solids fraction).");
    m.def("structure_linked_rp", &structure_linked_rp, "recipe"_a.none(), "solids_concentration"_a.none(),
          "base_rp"_a.none() = nb::none(), "model"_a.none() = "nakagawa", "molar_mass"_a.none() = kSucroseMolarMass,
          "Pore radius in m from a freezing recipe; base_rp (default 2e-5 m) when the recipe has no cooling rate.");
    m.def("nucleation_temperature_distribution", &nucleation_temperature_distribution, "T_nuc_mean"_a.none(),
          "sigma"_a.none(), "n"_a.none() = 1000, "seed"_a.none() = nb::none(),
          "n seeded normal nucleation temperatures (°C), clipped to the mean ± 4 sigma.");
    m.def("structure_linked_batch", &structure_linked_batch, "layout"_a.none(), "recipe"_a.none(),
          "solids_concentration"_a.none(), "model"_a.none() = "nakagawa", "sigma_nuc"_a.none() = 3.0,
          "seed"_a.none() = nb::none(),
          "Pore radius (m) of every zone of a batch layout, from one seeded random nucleation temperature per "
          "zone: at least the mean - 4 sigma_nuc, at most 0.5 K below the freezing point.");

    set_all(m, {"ice_crystal_size_from_nucleation", "pore_radius_from_nucleation", "structure_linked_rp",
                "nucleation_temperature_distribution", "structure_linked_batch"});
}
