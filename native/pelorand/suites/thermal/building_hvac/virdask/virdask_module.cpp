// pelorand.suites.thermal.building_hvac.virdask: full-factorial scans and
// seeded TPE optimisation of a building design's wall U-value, window SHGC
// and system COP, each variant evaluated by the design pipeline.
//
// Variants are model copies (`model_copy(update=...)`), never mutations. The
// design pipeline, the mutators and the optimiser's helpers are looked up in
// the module namespace at each call; Optuna and the carbon/cost service are
// imported only when an optimisation runs. The objective function handed to
// Optuna is a C++ closure.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/finite.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr double kFactorLow = 0.01;     // bracket of the conductivity scale factor
constexpr double kFactorHigh = 100.0;
constexpr int kBisectionSteps = 60;
constexpr double kFailedScore = 1e12;   // a design evaluation that raised
constexpr double kEnergyPenalty = 1e9;  // per unit of peak / cap, on energy and cost
constexpr double kCarbonPenalty = 1e6;  // per unit of peak / cap, on carbon
constexpr double kLowestCop = 1.0;      // turning the thermal peak into an electrical demand
constexpr double kWallUPivot = 0.3;     // W/(m²·K), always inside the wall_u search interval

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// dict(obj) and int(obj), as Python builds them.
nb::object new_dict(nb::handle obj) { return nb::module_::import_("builtins").attr("dict")(obj); }
nb::object new_int(nb::handle obj) {
    PyObject* v = PyNumber_Long(obj.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// obj.model_copy(update={key: value})
nb::object copy_with(nb::handle model, const char* key, nb::handle value) {
    nb::dict update;
    update[key] = value;
    return attr_of(model, "model_copy")("update"_a = update);
}

// ---------------------------------------------------------------- mutators

// A copy of the wall whose layers are copies with k_w_mk scaled by factor
// (always from the wall's own, unscaled layers).
nb::object scaled_wall(nb::handle wall, double factor) {
    nb::list layers;
    for (nb::handle layer : attr_of(wall, "layers")) {
        layers.append(copy_with(layer, "k_w_mk", nb::float_(as_number(attr_of(layer, "k_w_mk")) * factor)));
    }
    return copy_with(wall, "layers", layers);
}

nb::object set_wall_u(nb::handle design_input, nb::handle target_u) {
    const double target = py_float(target_u);
    // A NaN target would drive every wall to the top of the bracket.
    if (!std::isfinite(target) || target <= 0.0) {
        raise_value_error("wall_u target must be a finite value > 0 W/(m²·K), got " + py_repr(target));
    }
    const double tolerance = as_number(mod("_U_TOL"));
    nb::list walls;
    for (nb::handle wall : attr_of(design_input, "walls")) {
        double lo = kFactorLow, hi = kFactorHigh;
        nb::object trial;
        for (int step = 0; step < kBisectionSteps; ++step) {
            const double mid = (lo + hi) / 2;
            trial = scaled_wall(wall, mid);
            const double u = as_number(attr_of(trial, "u_value")());
            if (u > target) {
                hi = mid;
            } else {
                lo = mid;
            }
            if (std::fabs(u - target) < tolerance) break;
        }
        walls.append(trial);  // the wall at the last factor tried
    }
    return copy_with(design_input, "walls", walls);
}

nb::object set_shgc(nb::handle design_input, nb::handle shgc) {
    nb::object value = nb::float_(py_float(shgc));
    nb::list windows;
    for (nb::handle window : attr_of(design_input, "windows")) windows.append(copy_with(window, "shgc", value));
    return copy_with(design_input, "windows", windows);
}

nb::object set_cop(nb::handle design_input, nb::handle cop) {
    return copy_with(design_input, "system_cop", nb::float_(py_float(cop)));
}

// ---------------------------------------------------------------- scan

nb::object apply_parameter(nb::handle candidate, nb::handle key, nb::handle value) {
    nb::object v = nb::float_(py_float(value));
    if (py_equals(key, "wall_u")) return mod("_set_wall_u")(candidate, v);
    if (py_equals(key, "window_shgc")) return mod("_set_shgc")(candidate, v);
    if (py_equals(key, "system_cop")) return mod("_set_cop")(candidate, v);
    raise_value_error("unknown scan parameter '" + py_str(key) + "' (supported: wall_u, window_shgc, system_cop)");
}

nb::list scan_design(nb::handle design_input, nb::handle vary) {
    nb::list keys = nb::steal<nb::list>(PySequence_List(vary.ptr()));
    if (!keys.is_valid()) throw nb::python_error();
    nb::list value_lists;
    for (nb::handle key : keys) value_lists.append(item(vary, key));
    // itertools.product: each list is read once, in order, before the first
    // combination; the first key varies slowest.
    nb::object combinations = nb::module_::import_("itertools").attr("product")(*value_lists);
    nb::list rows;
    for (nb::handle combination : combinations) {
        nb::object candidate = nb::borrow(design_input);
        const std::size_t n = keys.size();
        for (std::size_t i = 0; i < n; ++i) candidate = apply_parameter(candidate, keys[i], item(combination, static_cast<Py_ssize_t>(i)));
        nb::object result = mod("hvac_design")(candidate);
        nb::dict row;
        for (std::size_t i = 0; i < n; ++i) row[keys[i]] = item(combination, static_cast<Py_ssize_t>(i));
        for (const char* field : {"annual_total_energy_kwh", "eui_kwh_m2", "peak_cooling_load_kw"}) {
            row[field] = attr_of(result, field);
        }
        rows.append(row);
    }
    return rows;
}

// ---------------------------------------------------------------- optimiser helpers

nb::tuple suggest_params(nb::handle trial, nb::handle base_wall_u_obj) {
    const double base = as_number(base_wall_u_obj);
    const double low = base < kWallUPivot ? base : kWallUPivot;
    const double high = 1.5 * base > kWallUPivot ? 1.5 * base : kWallUPivot;
    nb::object suggest = attr_of(trial, "suggest_float");
    nb::object wall_u = suggest("wall_u", low, high);
    nb::object shgc = suggest("window_shgc", 0.2, 0.6);
    nb::object cop = suggest("system_cop", 2.5, 6.0);
    return nb::make_tuple(wall_u, shgc, cop);
}

nb::object make_candidate(nb::handle design_input, nb::handle wall_u, nb::handle shgc, nb::handle cop) {
    nb::object candidate = mod("_set_wall_u")(design_input, wall_u);
    candidate = mod("_set_shgc")(candidate, shgc);
    return mod("_set_cop")(candidate, cop);
}

nb::object energy_penalty(nb::handle result, nb::handle cap_obj, nb::handle energy) {
    if (cap_obj.is_none()) return nb::borrow(energy);
    const double peak = py_float(attr_of(result, "peak_cooling_load_kw"));
    const double cap = as_number(cap_obj);
    if (peak > cap) {
        // energy + 1e9 * (peak / cap): the ratio is formed before the sum.
        const double ratio = div_checked(peak, cap);
        return nb::float_(as_number(energy) + kEnergyPenalty * ratio);
    }
    return nb::borrow(energy);
}

nb::tuple pareto_objectives(nb::handle result, nb::handle design_input) {
    nb::object summary_of = import_from(import_now("pelorand.core.energy_carbon"), "carbon_cost_summary");
    const double energy = py_float(attr_of(result, "annual_total_energy_kwh"));
    const double peak_cooling = py_float(attr_of(result, "peak_cooling_load_kw"));
    const double peak_heating = py_float(attr_of(result, "peak_heating_load_kw"));
    double cop = as_number(attr_of(design_input, "system_cop"));
    if (cop < kLowestCop) cop = kLowestCop;
    const double demand = div_checked(py_max2(peak_cooling, peak_heating), cop);
    nb::object summary = summary_of(nb::float_(energy), nb::float_(demand));
    const double carbon = py_float(item(item(summary, "annual_carbon_tonne"), "total_tonne"));
    const double cost = py_float(item(summary, "annual_total_cost_yuan"));
    return nb::make_tuple(energy, carbon, cost);
}

// ---------------------------------------------------------------- studies

// The cap, converted and checked once, before Optuna is imported: a zero, a
// negative or a NaN cap would abort the study, reward the excess or be
// ignored.
nb::object checked_cap(nb::handle cap_obj) {
    if (cap_obj.is_none()) return nb::none();
    const double cap = py_float(cap_obj);
    if (!std::isfinite(cap) || cap <= 0.0) {
        raise_value_error("constraint_peak_load_kw must be a finite value > 0 kW (or None for no cap), got " + py_repr(cap));
    }
    return nb::float_(cap);
}

// A trial count that is a NaN or infinite float is never reached: the study
// would run until interrupted, which only None asks for. Ints, None and
// finite floats reach Optuna as given.
void check_trial_count(nb::handle n_trials) {
    if (n_trials.is_none() || PyLong_Check(n_trials.ptr())) return;
    bool real = PyFloat_Check(n_trials.ptr());
    if (!real) {
        nb::object numbers = import_now("numbers");
        real = nb::isinstance(n_trials, numbers.attr("Real")) && !nb::isinstance(n_trials, numbers.attr("Integral"));
    }
    if (real) finite_got("n_trials", py_float(n_trials));
}

// Largest wall U-value of the base design, as Python's max() over the walls.
nb::object base_wall_u(nb::handle design_input) {
    nb::list values;
    for (nb::handle wall : attr_of(design_input, "walls")) values.append(attr_of(wall, "u_value")());
    return nb::module_::import_("builtins").attr("max")(values);
}

// hvac_design(candidate), or None when it raised an ordinary error (the trial
// then scores as failed and the study goes on); interrupts pass.
nb::object evaluate_design(nb::handle candidate) {
    try {
        return mod("hvac_design")(candidate);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return nb::none();
    }
}

nb::object candidate_of(nb::handle trial, nb::handle design_input, nb::handle base_u) {
    auto [wall_u, shgc, cop] = unpack<3>(mod("_suggest_params")(trial, base_u));
    return mod("_make_candidate")(design_input, wall_u, shgc, cop);
}

// The study of both modes: the cap checked and Optuna imported first, the
// base wall U computed once, then a seeded TPE study whose objective builds
// the trial's candidate, evaluates it (None when the evaluation failed) and
// scores it with score(candidate, result, cap).
template <typename Score>
nb::object run_study(nb::handle design_input, nb::handle cap_obj, nb::handle n_trials, nb::handle seed, bool pareto,
                     Score score) {
    nb::object cap = checked_cap(cap_obj);
    check_trial_count(n_trials);
    nb::object optuna = import_now("optuna");
    nb::object base_u = base_wall_u(design_input);
    nb::object base = nb::borrow(design_input);
    nb::object evaluate = nb::cpp_function(
        [base, cap, base_u, score](nb::handle trial) -> nb::object {
            nb::object candidate = candidate_of(trial, base, base_u);
            nb::object result = evaluate_design(candidate);
            return score(candidate, result, cap);
        },
        "trial"_a.none());
    nb::object sampler = attr_of(attr_of(optuna, "samplers"), "TPESampler")("seed"_a = seed);
    nb::object study;
    if (pareto) {
        nb::list directions;
        for (int i = 0; i < 3; ++i) directions.append("minimize");
        study = attr_of(optuna, "create_study")("sampler"_a = sampler, "directions"_a = directions);
    } else {
        study = attr_of(optuna, "create_study")("sampler"_a = sampler, "direction"_a = "minimize");
    }
    attr_of(study, "optimize")(evaluate, "n_trials"_a = n_trials, "show_progress_bar"_a = false);
    return study;
}

nb::object single_score(nb::handle, nb::handle result, nb::handle cap) {
    if (result.is_none()) return nb::float_(kFailedScore);
    nb::object energy = nb::float_(py_float(attr_of(result, "annual_total_energy_kwh")));
    return mod("_energy_penalty")(result, cap, energy);
}

nb::object pareto_score(nb::handle candidate, nb::handle result, nb::handle cap) {
    if (result.is_none()) return nb::make_tuple(kFailedScore, kFailedScore, kFailedScore);
    auto [e, c, k] = unpack<3>(mod("_pareto_objectives")(result, candidate));
    double energy = as_number(e), carbon = as_number(c), cost = as_number(k);
    if (!cap.is_none()) {
        const double peak = py_float(attr_of(result, "peak_cooling_load_kw"));
        const double limit = as_number(cap);
        if (peak > limit) {
            const double f = peak / limit;
            energy += kEnergyPenalty * f;
            carbon += kCarbonPenalty * f;
            cost += kEnergyPenalty * f;
        }
    }
    return nb::make_tuple(energy, carbon, cost);
}

nb::dict optimize_single(nb::handle design_input, nb::handle cap, nb::handle n_trials, nb::handle seed) {
    nb::object study = run_study(design_input, cap, n_trials, seed, false, &single_score);
    nb::dict out;
    out["best_annual_energy_kwh"] = nb::float_(py_float(attr_of(study, "best_value")));
    out["best_params"] = new_dict(attr_of(study, "best_params"));
    out["n_trials"] = new_int(attr_of(attr_of(study, "best_trial"), "number"));
    return out;
}

nb::dict optimize_pareto(nb::handle design_input, nb::handle cap, nb::handle n_trials, nb::handle seed) {
    nb::object study = run_study(design_input, cap, n_trials, seed, true, &pareto_score);

    nb::list front;
    for (nb::handle trial : attr_of(study, "best_trials")) {
        nb::object values = attr_of(trial, "values");
        nb::dict entry;
        entry["params"] = new_dict(attr_of(trial, "params"));
        entry["annual_energy_kwh"] = nb::float_(py_float(item(values, Py_ssize_t{0})));
        entry["annual_carbon_tonne"] = nb::float_(py_float(item(values, Py_ssize_t{1})));
        entry["annual_cost_yuan"] = nb::float_(py_float(item(values, Py_ssize_t{2})));
        front.append(entry);
    }
    // list.sort is stable: entries of equal energy keep the library's order.
    nb::object by_energy = nb::module_::import_("operator").attr("itemgetter")("annual_energy_kwh");
    attr_of(front, "sort")("key"_a = by_energy);
    nb::dict out;
    out["front"] = front;
    out["n_pareto"] = nb::int_(front.size());
    out["n_trials"] = new_int(n_trials);
    return out;
}

nb::object optimize_design(nb::handle design_input, nb::handle objective, nb::handle cap, nb::handle n_trials,
                           nb::handle seed) {
    if (py_equals(objective, "min_annual_energy")) return mod("_optimize_single")(design_input, cap, n_trials, seed);
    if (py_equals(objective, "pareto")) return mod("_optimize_pareto")(design_input, cap, n_trials, seed);
    raise_value_error("unknown objective '" + py_str(objective) + "' (supported: min_annual_energy, pareto)");
}

constexpr const char* kOptimizeDoc =
    "Seeded TPE search of wall U-value, window SHGC and system COP.\n\n"
    "objective 'min_annual_energy' minimises the annual energy (kWh) and returns\n"
    "{'best_annual_energy_kwh', 'best_params', 'n_trials'} ('n_trials' is the number of the\n"
    "best trial); 'pareto' builds the front of annual energy, carbon and cost and returns\n"
    "{'front', 'n_pareto', 'n_trials'}. A peak cooling load above constraint_peak_load_kw\n"
    "(finite, > 0 kW; None for no cap) adds 1e9 x peak / cap to the energy and the cost and\n"
    "1e6 x peak / cap to the carbon. A candidate whose design evaluation raised scores\n"
    "1e12 (on every objective) and the study goes on; any other error ends it.\n\n"
    "A study in which every design evaluation failed is recognised by a best value of\n"
    "1e12 or more: 'best_annual_energy_kwh' >= 1e12, or every front entry at 1e12.";

}  // namespace

PELORAND_MODULE(virdask, m) {
    install_error_translator();
    g_module.bind(m);

    import_into(m, "pelorand.suites.thermal.building_hvac.design", {"hvac_design"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
    set_all(m, {"scan_design", "optimize_design"});
    m.attr("_U_TOL") = 1e-6;

    m.def("_set_wall_u", &set_wall_u, "design_input"_a.none(), "target_u"_a.none(),
          "A copy of the design whose walls meet the target U-value (W/(m²·K)) by scaled conductivities.");
    m.def("_set_shgc", &set_shgc, "design_input"_a.none(), "shgc"_a.none(),
          "A copy of the design with every window's SHGC set.");
    m.def("_set_cop", &set_cop, "design_input"_a.none(), "cop"_a.none(), "A copy of the design with the system COP set.");
    m.def("scan_design", &scan_design, "design_input"_a.none(), "vary"_a.none(),
          "One row per combination of the 'wall_u', 'window_shgc' and 'system_cop' values in vary, "
          "with the design's annual energy, EUI and peak cooling load.");
    m.def("_suggest_params", &suggest_params, "trial"_a.none(), "base_wall_u"_a.none());
    m.def("_make_candidate", &make_candidate, "design_input"_a.none(), "wall_u"_a.none(), "shgc"_a.none(),
          "cop"_a.none());
    m.def("_energy_penalty", &energy_penalty, "result"_a.none(), "constraint_peak_load_kw"_a.none(), "energy"_a.none());
    m.def("_pareto_objectives", &pareto_objectives, "result"_a.none(), "design_input"_a.none());
    m.def("_optimize_single", &optimize_single, "design_input"_a.none(), "constraint_peak_load_kw"_a.none(),
          "n_trials"_a.none(), "seed"_a.none());
    m.def("_optimize_pareto", &optimize_pareto, "design_input"_a.none(), "constraint_peak_load_kw"_a.none(),
          "n_trials"_a.none(), "seed"_a.none());
    m.def("optimize_design", &optimize_design, "design_input"_a.none(), "objective"_a.none() = "min_annual_energy",
          "constraint_peak_load_kw"_a.none() = nb::none(), "n_trials"_a.none() = 100, "seed"_a.none() = 42,
          kOptimizeDoc);
}
