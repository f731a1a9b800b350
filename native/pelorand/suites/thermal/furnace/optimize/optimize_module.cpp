// pelorand.suites.thermal.furnace.optimize: a seeded TPE search (Optuna) over
// the excess-air ratio and air-preheater recovery of a furnace design for the
// highest effective efficiency (thermal efficiency plus recovered heat as a
// share of the fuel input). Every trial runs the whole design pipeline.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

#include "common/format.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/type_checks.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr double kFailedTrialScore = -1e9;

// Instances keep `_input` in their __dict__, as a Python class would.
struct FurnaceOptimizer {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// Effective efficiency (%) of a candidate design: thermal efficiency plus
// the recovered heat as a percentage of the fuel input.
double score(nb::handle candidate) {
    nb::object result = mod("furnace_design")(candidate);
    double eff = py_float(attr_of(result, "thermal_efficiency"));
    nb::object recovered = attr_of(result, "recovery_heat");
    if (!recovered.is_none()) {
        const double recovered_kw = py_float(recovered);
        eff += div_checked(recovered_kw, py_float(attr_of(result, "fuel_input_kw"))) * 100.0;
    }
    return eff;
}

nb::object copy_with(nb::handle model, nb::dict update) { return attr_of(model, "model_copy")("update"_a = update); }

double trial_score(nb::handle base, nb::handle trial) {
    nb::object alpha = attr_of(trial, "suggest_float")("excess_air_ratio", 1.05, 1.3);
    nb::list choices;
    choices.append(false);
    choices.append(true);
    nb::object recovery = attr_of(trial, "suggest_categorical")("include_heat_recovery", choices);
    nb::dict update;
    update["excess_air_ratio"] = alpha;
    update["include_heat_recovery"] = recovery;
    nb::object candidate = copy_with(base, update);
    if (py_truth(attr_of(candidate, "include_heat_recovery"))) {
        nb::dict kind;
        kind["heat_recovery_type"] = "air_preheater";
        candidate = copy_with(candidate, kind);
    }
    // A design that fails scores the penalty and the study goes on; only
    // the ordinary exception family is caught, so Ctrl-C ends the study.
    try {
        return score(candidate);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    } catch (const pelorand::Error&) {
    }
    return kFailedTrialScore;
}

// The arguments are any objects: a wrong type is refused with a TypeError that
// names the argument, before anything runs.
void require_int(nb::handle value, const char* name) {
    require_type(value, PyLong_Check(value.ptr()), std::string(name) + " must be an int");
}

nb::dict optimize(nb::handle self, nb::handle objective, nb::handle n_trials, nb::handle seed) {
    require_type(objective, PyUnicode_Check(objective.ptr()), "objective must be a str");
    require_int(n_trials, "n_trials");
    require_int(seed, "seed");
    if (!py_equals(objective, "max_efficiency")) {
        raise_value_error("unknown objective '" + py_str(objective) + "' (only max_efficiency)");
    }
    nb::object optuna = import_now("optuna");
    nb::object base = attr_of(self, "_input");

    nb::object objective_fn =
        nb::cpp_function([base](nb::handle trial) { return trial_score(base, trial); }, nb::name("objective_fn"),
                         "trial"_a.none());
    nb::object sampler = attr_of(attr_of(optuna, "samplers"), "TPESampler")("seed"_a = seed);
    nb::object study = attr_of(optuna, "create_study")("direction"_a = "maximize", "sampler"_a = sampler);
    attr_of(study, "optimize")(objective_fn, "n_trials"_a = n_trials, "show_progress_bar"_a = false);

    nb::object best = attr_of(study, "best_params");
    nb::dict update;
    update["excess_air_ratio"] = py_float(item(best, "excess_air_ratio"));
    const bool with_recovery = py_truth(item(best, "include_heat_recovery"));
    update["include_heat_recovery"] = with_recovery;
    update["heat_recovery_type"] = with_recovery ? nb::object(nb::str("air_preheater")) : nb::none();
    nb::object best_result = mod("furnace_design")(copy_with(base, update));

    nb::dict out;
    out["best_efficiency_pct"] = py_float(attr_of(study, "best_value"));
    out["base_efficiency_pct"] = score(base);
    out["best_params"] = best;
    nb::object number = nb::steal(PyNumber_Long(attr_of(attr_of(study, "best_trial"), "number").ptr()));
    if (!number.is_valid()) throw nb::python_error();
    out["n_trials"] = number;
    out["best_result"] = best_result;
    return out;
}

nb::object optimize_furnace(nb::handle design_input, nb::handle n_trials) {
    require_int(n_trials, "n_trials");
    nb::object result = attr_of(mod("FurnaceOptimizer")(design_input), "optimize")("n_trials"_a = n_trials);
    require_type(result, PyDict_Check(result.ptr()), "optimize() must return a dict");
    return result;
}

}  // namespace

PELORAND_MODULE(optimize, m) {
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") =
        "Operating-point optimiser of a furnace design: seeded TPE search over the excess-air ratio and "
        "air-preheater recovery for the highest effective efficiency.";

    import_into(m, "typing", {"Any"});
    import_into(m, "pelorand.suites.thermal.furnace.falvorn", {"furnace_design"});
    import_into(m, "pelorand.suites.thermal.furnace.models", {"FurnaceDesignInput"});
    set_all(m, {"FurnaceOptimizer", "optimize_furnace"});

    auto cls = bind_class<FurnaceOptimizer>(m, "FurnaceOptimizer", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                            "Seeded search for the operating point of a furnace design with the "
                                            "highest effective efficiency.");
    cls.def("__init__", &keep_input, "design_input"_a.none());
    instance_state(cls);
    cls.def("optimize", &optimize, "objective"_a.none() = "max_efficiency", "n_trials"_a.none() = 100,
            "seed"_a.none() = 42,
            "Best and base effective efficiency (%), best parameters, the best trial's number and the best "
            "design result, from n_trials TPE trials (a failed trial scores -1e9).");
    m.def("optimize_furnace", &optimize_furnace, "design_input"_a.none(), "n_trials"_a.none() = 100,
          "FurnaceOptimizer(design_input).optimize(n_trials=n_trials).");
}
