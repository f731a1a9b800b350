// pelorand.suites.pharma.lyophilization.freezing: the product-temperature
// history of the freezing segment of a recipe (cool to nucleation, optional
// anneal, cool to the final temperature, final hold) and the freezing point of
// a solution from its solids content.
//
// Recipes are read attribute by attribute, so any object with the recipe's
// fields serves. The recipe's own numbers enter Python arithmetic (a rate
// divided by 60, a hold times 60 over the step), so a field of the wrong type
// fails with Python's own TypeError; the sampling loop itself is C++.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/allocation.hpp"
#include "common/arrays.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"
#include "freezing_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace fz = pelorand::freezing;

namespace {

constexpr double kSucroseMolarMass = 0.3423;  // kg/mol
constexpr double kCryoscopic = 1.86;          // K·kg/mol
constexpr double kKelvin = 273.16;            // absolute zero at -273.16 °C

ModuleNamespace g_module;

// A rate that is a number must be > 0 (NaN included); other objects fail
// later in the arithmetic, as they always did.
bool positive_or_not_number(nb::handle rate) {
    if (!PyNumber_Check(rate.ptr()) || PyUnicode_Check(rate.ptr())) return true;
    return as_number(rate) > 0.0;
}

// int(h * 60.0 / dt) for a hold of h minutes: Python's arithmetic and int()
// (None or text: TypeError; nan: ValueError; inf: OverflowError). Counts
// beyond the range of the loop counter are capped: the horizon ends the hold.
long long hold_steps(nb::handle minutes, double dt) {
    nb::object n = py_int(py_div(py_mul(minutes, nb::float_(60.0)), nb::float_(dt)));
    int overflow = 0;
    const long long steps = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (steps == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow > 0) return LLONG_MAX;
    if (overflow < 0) return 0;
    return steps;
}

// ------------------------------------------------------------ functions

double freeze_point_from_solids(nb::handle solids_obj, nb::handle molar_mass_obj) {
    const double x = as_number(solids_obj);
    const double M = as_number(molar_mass_obj);
    if (!(x > 0.0 && x < 1.0)) {
        raise_value_error("Solids concentration must be in (0, 1); got " + py_repr(x) + ".");
    }
    if (!(M > 0.0)) raise_value_error("Molar mass must be > 0 kg/mol; got " + py_repr(M) + ".");
    const double molality = x / (1.0 - x) / M;
    const double kf = as_number(g_module.get("_KF"));
    return -kf * molality;
}

void validate_recipe(nb::handle recipe, nb::handle t_f_obj, nb::handle t_start_obj) {
    const double t_f = as_number(t_f_obj);
    const double t_start = as_number(t_start_obj);
    if (attr_of(recipe, "cool_rate_C_per_min").is_none()) {
        raise_value_error("FreezeRecipe requires cool_rate_C_per_min > 0.");
    }
    const nb::object t_f_value = nb::float_(t_f);
    nb::object anneal = attr_of(recipe, "anneal_temperature_C");
    if (!anneal.is_none() && py_compare(anneal, t_f_value, Py_GE)) {
        raise_value_error("Annealing temperature must be below the freezing point (" + py_format(t_f, ".2f") +
                          " °C); got " + py_str(anneal) + " °C.");
    }
    nb::object nucleation = attr_of(recipe, "nucleation_temperature_C");
    if (nucleation.is_none()) return;
    if (py_compare(nucleation, t_f_value, Py_GE)) {
        raise_value_error("Nucleation temperature must be below the freezing point (" + py_format(t_f, ".2f") +
                          " °C); got " + py_str(nucleation) + " °C.");
    }
    if (py_compare(nucleation, nb::float_(t_start), Py_GE)) {
        raise_value_error("Nucleation temperature must be below the initial product temperature (" +
                          py_format(t_start, ".2f") + " °C); got " + py_str(nucleation) + " °C.");
    }
}

nb::object phases_list(const std::vector<fz::Phase>& phases) {
    nb::list out;
    for (const fz::Phase& p : phases) out.append(nb::make_tuple(nb::str(p.name), nb::float_(p.start), nb::float_(p.end)));
    return out;
}

nb::object freeze_trajectory(nb::handle recipe, nb::handle T_start_obj, nb::handle t_end_obj, nb::handle dt_obj,
                             nb::handle solids_obj, nb::handle eutectic_obj, nb::handle molar_mass_obj) {
    const double T_start = as_number(T_start_obj);
    const double t_end = as_number(t_end_obj);
    const double dt = as_number(dt_obj);
    const double solids = as_number(solids_obj);
    const double eutectic = as_number(eutectic_obj);
    const double molar_mass = as_number(molar_mass_obj);

    // A rate of zero or below would hold or warm the product during a
    // "cooling" ramp (and never end with an unbounded horizon).
    nb::object cool = attr_of(recipe, "cool_rate_C_per_min");
    if (cool.is_none() || !positive_or_not_number(cool)) {
        raise_value_error("FreezeRecipe requires cool_rate_C_per_min > 0.");
    }
    if (!attr_of(recipe, "anneal_temperature_C").is_none() &&
        !positive_or_not_number(attr_of(recipe, "anneal_rate_C_per_min"))) {
        raise_value_error("FreezeRecipe requires anneal_rate_C_per_min > 0.");
    }
    if (!(dt > 0.0)) raise_value_error("Time step must be > 0 s; got " + py_repr(dt) + ".");
    if (!(t_end > 0.0)) raise_value_error("Trajectory horizon must be > 0 s; got " + py_repr(t_end) + ".");

    nb::object t_f = attr_of(recipe, "freeze_point_C");
    if (t_f.is_none()) t_f = g_module.get("freeze_point_from_solids")(nb::float_(solids), nb::float_(molar_mass));
    g_module.get("_validate_recipe")(recipe, t_f, nb::float_(T_start));

    nb::object t_nuc = attr_of(recipe, "nucleation_temperature_C");
    if (t_nuc.is_none()) t_nuc = py_sub(t_f, attr_of(recipe, "supercooling_delta_C"));
    const nb::object sixty = nb::float_(60.0);
    const double cool_rate = as_number(py_div(attr_of(recipe, "cool_rate_C_per_min"), sixty));
    const double anneal_rate = as_number(py_div(attr_of(recipe, "anneal_rate_C_per_min"), sixty));
    nb::object anneal_t = attr_of(recipe, "anneal_temperature_C");

    fz::Schedule s{};
    s.T_start = T_start;
    s.t_end = t_end;
    s.dt = dt;
    s.t_f = as_number(t_f);
    s.t_nuc = as_number(t_nuc);
    s.cool_rate = cool_rate;
    s.anneal_rate = anneal_rate;
    s.eutectic = eutectic;
    if (!anneal_t.is_none()) s.anneal_t = as_number(anneal_t);
    nb::object final_recipe = attr_of(recipe, "final_temperature_C");
    if (!final_recipe.is_none()) {
        s.final_t = as_number(final_recipe);
    } else {
        s.final_t = py_min2(eutectic - 5.0, s.t_nuc);
        if (s.anneal_t) s.final_t = py_min2(s.final_t, *s.anneal_t);
    }
    if (s.anneal_t) s.anneal_steps = hold_steps(attr_of(recipe, "anneal_hold_min"), dt);
    s.final_steps = hold_steps(attr_of(recipe, "hold_min"), dt);

    // Temperatures the sampler cannot use: NaN would fill the result, and a
    // ramp may not cool the product to absolute zero or below.
    std::vector<std::pair<const char*, double>> temperatures = {
        {"Initial product temperature", T_start}, {"Freezing point", s.t_f}, {"Nucleation temperature", s.t_nuc}};
    if (s.anneal_t) temperatures.emplace_back("Annealing temperature", *s.anneal_t);
    temperatures.emplace_back("Final temperature", s.final_t);
    temperatures.emplace_back("Eutectic temperature", eutectic);
    for (const auto& [quantity, T] : temperatures) finite_sentence(quantity, T, " °C");
    for (const auto& [quantity, T] : temperatures) above_absolute_zero(quantity, T, kKelvin);

    std::size_t n = 0;
    {
        ReleasedGil gil;
        n = fz::count_samples(s, gil);
    }
    const double samples = static_cast<double>(n);
    PyArray t = array_from(allocate_doubles(samples, "the freezing-trajectory times"));
    PyArray T = array_from(allocate_doubles(samples, "the freezing-trajectory temperatures"));
    PyArray frozen = array_from(allocate_doubles(samples, "the freezing-trajectory ice fractions"));
    fz::PhaseRecord record;
    {
        ReleasedGil gil;
        record = fz::sample(s, t.data, T.data, frozen.data, n, gil);
    }

    nb::dict metadata;
    metadata["freeze_point_C"] = t_f;
    metadata["nucleation_temperature_C"] = t_nuc;
    metadata["nucleation_method"] = attr_of(recipe, "nucleation_method");
    metadata["final_temperature_C"] = nb::float_(s.final_t);
    metadata["anneal_temperature_C"] = anneal_t;
    return g_module.get("FreezeTrajectory")(t.obj, T.obj, frozen.obj, nb::float_(record.nucleation_time),
                                            phases_list(record.phases), metadata);
}

}  // namespace

PELORAND_MODULE(freezing, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.config.pharma_schemas", {"FreezeRecipe"});
    m.attr("_KF") = kCryoscopic;
    m.attr("_SUCROSE_MOLAR_MASS") = kSucroseMolarMass;

    make_record(m, "FreezeTrajectory",
                {{"t", "np.ndarray"},
                 {"T_product", "np.ndarray"},
                 {"frozen_fraction", "np.ndarray"},
                 {"nucleation_time", "float"},
                 {"phases", "list", RecordDefault::List},
                 {"metadata", "dict", RecordDefault::Dict}},
                "Freezing segment sampled on a fixed step: times (s), product temperature (°C), equilibrium ice "
                "fraction, the nucleation time (s), the phases as (name, start s, end s) and the settings used.");

    m.def("freeze_point_from_solids", &freeze_point_from_solids, "solids_concentration"_a.none(),
          "molar_mass"_a.none() = kSucroseMolarMass,
          "Freezing point (°C) of a solution with solids mass fraction x in (0, 1) and solute molar mass M "
          "(kg/mol): -Kf·x/(1-x)/M.");
    m.def("_validate_recipe", &validate_recipe, "recipe"_a.none(), "t_f"_a.none(), "t_start"_a.none(),
          "Checks a recipe against the freezing point t_f and the start temperature (°C).");
    m.def("freeze_trajectory", &freeze_trajectory, "recipe"_a.none(), "T_start"_a.none(), "t_end"_a.none(),
          "dt"_a.none() = 1.0, "solids_concentration"_a.none() = 0.05, "eutectic_temperature_C"_a.none() = -21.0,
          "molar_mass"_a.none() = kSucroseMolarMass,
          "Product-temperature history of the recipe's freezing segment from T_start (°C) over t_end seconds on "
          "a step of dt seconds, with the equilibrium ice fraction from nucleation on.");

    annotate("freeze_point_from_solids", {{"solids_concentration", "float"}, {"molar_mass", "float"}, {"return", "float"}});
    annotate("_validate_recipe",
             {{"recipe", "FreezeRecipe"}, {"t_f", "float"}, {"t_start", "float"}, {"return", "None"}});
    annotate("freeze_trajectory", {{"recipe", "FreezeRecipe"},
                                   {"T_start", "float"},
                                   {"t_end", "float"},
                                   {"dt", "float"},
                                   {"solids_concentration", "float"},
                                   {"eutectic_temperature_C", "float"},
                                   {"molar_mass", "float"},
                                   {"return", "FreezeTrajectory"}});

    set_all(m, {"FreezeRecipe", "FreezeTrajectory", "freeze_trajectory", "freeze_point_from_solids"});
}
