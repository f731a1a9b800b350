// pelorand.suites.thermal.furnace.transient: fuel energy of one batch cycle
// (warm-up, soak, cool-down) as a quasi-steady chain of heat balances.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/finite.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyarith.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "transient_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace tk = pelorand::transient;

namespace {

constexpr const char* kModuleDoc =
    "Batch-furnace cycle energy as a quasi-steady chain.\n\n"
    "The furnace and one product batch (a lumped mass m·cp) are heated from the batch's initial temperature to "
    "the operating temperature along a linear ramp, held for a soak and cooled down. No transient equation is "
    "integrated: every warm-up step, and the soak once more, re-solves the steady heat balance on a copy of the "
    "design input carrying the step's furnace temperature, the product-heating load spread evenly over the "
    "warm-up, and a flue temperature scaled with the furnace temperature (never below ambient + 1 K). The wall "
    "loss follows the furnace temperature through that copy; the soak balance reproduces the steady design "
    "balance.";

// Instances keep their eight attributes in their __dict__, as a Python class would.
struct FurnaceTransientCycle {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// The constructor's checks: the value must be positive, and finite.
void require_positive(double x, const char* name, const char* advice = "") {
    if (x <= 0.0) raise_value_error(std::string(name) + " = " + py_repr(x) + " <= 0" + advice);
    finite_equals(name, x);
}

void init(nb::handle self, nb::handle design_input, nb::handle batch_load_kg, nb::handle load_cp_kj_kgk,
          nb::handle warmup_hours, nb::handle step_hours, nb::handle t_init, nb::handle soak_hours,
          nb::handle cooldown_hours) {
    // Every float argument is converted first: an argument that is not a real
    // number is a type error of the call, whatever the values of the others.
    const double m = as_number(batch_load_kg);
    const double cp = as_number(load_cp_kj_kgk);
    const double t_w = as_number(warmup_hours);
    const double step = as_number(step_hours);
    const double t0 = as_number(t_init);
    const bool soak_given = !soak_hours.is_none();
    const double soak_value = soak_given ? as_number(soak_hours) : 0.0;
    const double cooldown = as_number(cooldown_hours);

    require_positive(m, "batch_load_kg", ": set the batch mass");
    require_positive(cp, "load_cp_kj_kgk");
    require_positive(t_w, "warmup_hours");
    // A negative or NaN soak would be reported as a negative or NaN soak energy.
    if (soak_given) {
        if (soak_value < 0.0) raise_value_error("soak_hours = " + py_repr(soak_value) + " < 0");
        finite_equals("soak_hours", soak_value);
    }
    // A non-finite start temperature would surface as a non-finite operating
    // temperature of the first step's copy; name it as the caller passed it.
    finite_equals("t_init", t0);
    const double soak = py_truth(soak_hours) ? soak_value : t_w;

    set_attr(self, "_input", design_input);
    set_attr(self, "_m", nb::float_(m));
    set_attr(self, "_cp", nb::float_(cp));
    set_attr(self, "_warmup_hours", nb::float_(t_w));
    set_attr(self, "_step_hours", nb::float_(step));
    set_attr(self, "_t_init", nb::float_(t0));
    set_attr(self, "_soak_hours", nb::float_(soak));
    set_attr(self, "_cooldown_hours", nb::float_(cooldown));
}

// t_furnace and useful_kw are any objects (run() hands over the input's own
// operating temperature and useful load): t_furnace takes part in the
// scaling only when there is one, and both are converted with float() for
// the copy.
nb::object balance_at(nb::handle self, nb::handle t_furnace, nb::handle useful_kw) {
    nb::object input = attr_of(self, "_input");
    const double t_op = as_number(attr_of(input, "operating_temperature"));
    const double t_amb = as_number(attr_of(input, "ambient_temp"));
    nb::object given = attr_of(input, "flue_gas_temp");
    const double t_flue_design = given.is_none() ? 0.7 * t_op : as_number(given);
    const double t_scale = t_op > t_amb ? as_number(t_furnace) : 0.0;  // unused below ambient
    const double t_flue = tk::scaled_flue_temp(t_scale, t_op, t_amb, t_flue_design);

    nb::object model_copy = attr_of(input, "model_copy");
    nb::dict update;
    update["operating_temperature"] = py_float(t_furnace);
    update["useful_heat_load"] = py_float(useful_kw);
    update["flue_gas_temp"] = t_flue;
    nb::object copy = model_copy("update"_a = update);
    return attr_of(mod("FurnaceHeatBalance")(copy), "run")();
}

nb::dict run(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object t_op_obj = attr_of(input, "operating_temperature");
    // In the order the steps use them: the step count, then m * c_p * (T_op - T_0).
    const double t_w = number_attr(self, "_warmup_hours");
    // A tiny step would run an unbounded number of balances: the count is limited.
    const long long n = tk::warmup_steps(t_w, number_attr(self, "_step_hours"));
    const double dt = t_w / static_cast<double>(n);
    const double m = number_attr(self, "_m");
    const double cp = number_attr(self, "_cp");
    const double t_op = as_number(t_op_obj);
    const double t0 = number_attr(self, "_t_init");
    const double p_u = tk::product_load_kw(m, cp, t0, t_op, t_w);
    // Finite inputs can still overflow; no figure of the cycle may come out
    // infinite (each is checked where it is computed, naming its inputs).
    finite_result("product-heating load", p_u, " kW",
                  {{"batch_load_kg", m}, {"load_cp_kj_kgk", cp}, {"t_init", t0}, {"operating_temperature", t_op},
                   {"warmup_hours", t_w}});

    std::vector<double> temperatures, fuel;
    temperatures.reserve(static_cast<std::size_t>(n));
    fuel.reserve(static_cast<std::size_t>(n));
    double l_wall = 0.0, l_flue = 0.0, l_other = 0.0;
    for (long long i = 0; i < n; ++i) {
        const double t_end = tk::step_end(t0, t_op, i, n);
        const double t_mid = tk::step_mid(t0, t_op, i, n);
        nb::object breakdown = item(attr_of(self, "_balance_at")(t_mid, p_u), "falvorn");
        temperatures.push_back(t_end);
        fuel.push_back(py_float(item(breakdown, "fuel_input")));
        l_wall += py_float(item(breakdown, "wall_loss")) * dt;
        l_flue += py_float(item(breakdown, "flue_gas")) * dt;
        l_other += py_float(item(breakdown, "other")) * dt;
    }
    finite_result("wall_loss_kwh", l_wall, " kWh", {{"step hours", dt}});
    finite_result("flue_loss_kwh", l_flue, " kWh", {{"step hours", dt}});
    finite_result("other_loss_kwh", l_other, " kWh", {{"step hours", dt}});
    const double fuel_sum = builtin_sum(fuel);
    const double e_warm = fuel_sum * dt;
    finite_result("warmup_fuel_kwh", e_warm, " kWh", {{"sum of fuel_series (kW)", fuel_sum}, {"step hours", dt}});
    const double e_prod = tk::product_heat_kwh(m, cp, t0, t_op);
    finite_result("product_heat_kwh", e_prod, " kWh",
                  {{"batch_load_kg", m}, {"load_cp_kj_kgk", cp}, {"t_init", t0}, {"operating_temperature", t_op}});
    nb::object soak_balance = attr_of(self, "_balance_at")(t_op_obj, attr_of(input, "useful_heat_load"));
    const double p_soak = py_float(item(item(soak_balance, "falvorn"), "fuel_input"));
    const double soak_hours = number_attr(self, "_soak_hours");
    const double e_soak = p_soak * soak_hours;
    finite_result("soak_fuel_kwh", e_soak, " kWh", {{"steady_fuel_kw", p_soak}, {"soak_hours", soak_hours}});
    const double e_total = e_warm + e_soak;
    finite_result("total_batch_fuel_kwh", e_total, " kWh", {{"warmup_fuel_kwh", e_warm}, {"soak_fuel_kwh", e_soak}});
    const double losses = l_wall + l_flue + l_other;
    finite_result("warm-up losses", losses, " kWh",
                  {{"wall_loss_kwh", l_wall}, {"flue_loss_kwh", l_flue}, {"other_loss_kwh", l_other}});
    const double residual = tk::warmup_closure(e_warm, e_prod, losses);
    finite_result("closure_residual", residual, "",
                  {{"warmup_fuel_kwh", e_warm}, {"product_heat_kwh", e_prod}, {"warm-up losses (kWh)", losses}});

    nb::dict account;
    account["fuel_kwh"] = e_warm;
    account["product_heat_kwh"] = e_prod;
    account["wall_loss_kwh"] = l_wall;
    account["flue_loss_kwh"] = l_flue;
    account["other_loss_kwh"] = l_other;
    account["closure_residual"] = residual;

    nb::dict out;
    out["phase"] = "transient";
    out["warmup_hours"] = t_w;
    out["soak_hours"] = soak_hours;
    out["cooldown_hours"] = number_attr(self, "_cooldown_hours");
    out["warmup_fuel_kwh"] = e_warm;
    out["soak_fuel_kwh"] = e_soak;
    out["total_batch_fuel_kwh"] = e_total;
    out["steady_fuel_kw"] = p_soak;
    out["peak_fuel_kw"] = builtin_max(fuel);
    out["product_heat_kwh"] = e_prod;
    out["cooldown_recoverable_kwh"] = e_prod;
    out["temperature_series"] = float_list(temperatures);
    out["fuel_series"] = float_list(fuel);
    out["warmup_energy_balance"] = account;
    return out;
}

nb::object run_transient_cycle(nb::handle design_input, nb::handle batch_load_kg, nb::handle load_cp_kj_kgk,
                               nb::handle warmup_hours, nb::kwargs kwargs) {
    nb::dict arguments;
    arguments["batch_load_kg"] = py_float(batch_load_kg);
    arguments["load_cp_kj_kgk"] = py_float(load_cp_kj_kgk);
    arguments["warmup_hours"] = py_float(warmup_hours);
    // kwargs holds none of the three: they are this function's own keyword
    // parameters, so a call binds them there (or fails as Python's would).
    if (PyDict_Update(arguments.ptr(), kwargs.ptr()) < 0) throw nb::python_error();
    nb::object args = nb::make_tuple(design_input);
    nb::object cycle = nb::steal(PyObject_Call(mod("FurnaceTransientCycle").ptr(), args.ptr(), arguments.ptr()));
    if (!cycle.is_valid()) throw nb::python_error();
    return attr_of(cycle, "run")();
}

}  // namespace

PELORAND_MODULE(transient, m) {
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") = kModuleDoc;

    import_into(m, "typing", {"Any"});
    import_into(m, "pelorand.suites.thermal.furnace.falvorn", {"FurnaceHeatBalance"});
    import_into(m, "pelorand.suites.thermal.furnace.models", {"FurnaceDesignInput"});
    set_all(m, {"FurnaceTransientCycle", "run_transient_cycle"});
    m.attr("_MAX_WARMUP_STEPS") = static_cast<long>(tk::kMaxSteps);

    auto cls = bind_class<FurnaceTransientCycle>(m, "FurnaceTransientCycle", nb::dynamic_attr(),
                                                 nb::is_weak_referenceable(),
                                                 "Batch furnace warm-up / soak / cool-down transient model.");
    cls.def("__init__", &init, "design_input"_a.none(), nb::kw_only(), "batch_load_kg"_a.none(),
            "load_cp_kj_kgk"_a.none(), "warmup_hours"_a.none(), "step_hours"_a.none() = 0.25,
            "t_init"_a.none() = 20.0, "soak_hours"_a.none() = nb::none(), "cooldown_hours"_a.none() = 2.0);
    instance_state(cls);
    cls.def("run", &run,
            "Warm-up, soak and total fuel energy (kWh), steady and peak fuel input (kW), product heat, the "
            "step temperature and fuel series, and the warm-up energy account.\n\n"
            "Every step balance is checked as any heat balance: a copy whose fuel input would be negative or "
            "not finite (for example an initial temperature above the operating temperature, which makes the "
            "product-heating load negative) raises that balance's ValueError, and no partial result is "
            "returned. More than 100000 warm-up steps (warmup_hours / step_hours) are refused.");
    cls.def("_balance_at", &balance_at, "t_furnace"_a.none(), "useful_kw"_a.none(),
            "Quasi-steady balance at a furnace temperature and useful load.\n\n"
            "The heat balance of a copy of the input with that operating temperature and useful load "
            "and the flue temperature scaled with the furnace temperature.");

    m.def("run_transient_cycle", &run_transient_cycle, "design_input"_a.none(), nb::kw_only(),
          "batch_load_kg"_a.none(), "load_cp_kj_kgk"_a.none(), "warmup_hours"_a.none(), "kwargs"_a,
          "Convenience function: run a transient batch-furnace cycle.");
}
