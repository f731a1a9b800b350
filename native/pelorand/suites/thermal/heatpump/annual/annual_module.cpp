// pelorand.suites.thermal.heatpump.annual: one heat pump over a year of
// outdoor-temperature bins, with the seasonal metrics of up to three
// standards (GB IPLV, EU SCOP and energy label, US SEER/HSPF).
//
// The weather, the COP map, the refrigerant cycle, the plant's part-load
// factor and the seasonal metrics are outside Python services, fetched from
// the module namespace at each call; every method is reached through `self`
// (once per bin for the COP methods), so patches and subclasses see the calls
// a plain Python module would make. The load lines, slides, defrost penalty
// and energy sums are the kernels of annual_kernels.hpp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <functional>
#include <string>
#include <vector>

#include "annual_kernels.hpp"
#include "common/bin_edges.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyarith.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace ak = pelorand::annual;

namespace {

constexpr const char* kCycleModule = "pelorand.core.refrigerant_cycle";

// Instances keep their state in their __dict__ (_input, _cycle, _system,
// _cop_map and, once a run has started, _skipped), readable and settable
// like any attribute.
struct AnnualSimulation {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

double constant(const char* name) { return as_number(mod(name)); }

// ------------------------------------------------------ part-load lines

// The terms are read in the order of the formulas:
// (_BALANCE_T_HEAT - t_out) / (_BALANCE_T_HEAT - _DESIGN_T_HEAT) and
// (t_out - _BALANCE_T_COOL) / (_DESIGN_T_COOL - _BALANCE_T_COOL).
double heating_load(nb::handle t_out) {
    const double balance = constant("_BALANCE_T_HEAT");
    const double t = finite_got("t_out", as_number(t_out));
    return ak::heating_load(t, balance, constant("_DESIGN_T_HEAT"));
}

double cooling_load(nb::handle t_out) {
    const double t = finite_got("t_out", as_number(t_out));
    const double balance = constant("_BALANCE_T_COOL");
    return ak::cooling_load(t, balance, constant("_DESIGN_T_COOL"));
}

// ---------------------------------------------------------- construction

void init(nb::handle self, nb::handle design_input) {
    set_attr(self, "_input", design_input);
    set_attr(self, "_cycle", mod("VaporCompressionCycle")(attr_of(design_input, "refrigerant")));
    // Read at each construction: a table without the key still imports.
    nb::object system_model = mod("HVACSystemModel");
    const double cd = py_float(item(mod("_HP_ENG"), "annual_cycling_loss_coefficient"));
    set_attr(self, "_system", system_model("system_type"_a = "heat_pump", "rated_cop"_a = 3.5,
                                           "cycling_loss_coefficient"_a = cd));
    set_attr(self, "_cop_map", attr_of(mod("CopMap"), "from_packaged")());
}

// ------------------------------------------------------------- bin COPs

void count_skipped(nb::handle self) {
    nb::object count = nb::steal(PyNumber_Add(attr_of(self, "_skipped").ptr(), nb::int_(1).ptr()));
    if (!count.is_valid()) throw nb::python_error();
    set_attr(self, "_skipped", count);
}

// A bin's COP, or None (counted) when it cannot carry energy: a COP of zero
// or below, or not finite, would add delivered heat without electricity.
nb::object usable_or_skipped(nb::handle self, double cop) {
    if (!ak::usable_cop(cop)) {
        count_skipped(self);
        return nb::none();
    }
    return nb::float_(cop);
}

nb::object map_value(nb::handle self, double t_out, double plr) {
    nb::object cop_map = attr_of(self, "_cop_map");
    if (cop_map.is_none()) return nb::none();
    return attr_of(cop_map, "interp")(nb::float_(t_out), nb::float_(plr));
}

// self._cycle.solve(**kwargs) at a bin; None (counted) when the cycle cannot
// be solved there (RefrigerantError or ValueError). Other errors propagate.
nb::object solve_at_bin(nb::handle self, nb::kwargs kwargs) {
    nb::object solve = attr_of(attr_of(self, "_cycle"), "solve");
    PyObject* result = PyObject_Call(solve.ptr(), nb::tuple().ptr(), kwargs.ptr());
    if (result) return nb::steal(result);
    nb::python_error error;
    if (error.matches(PyExc_ValueError) || error.matches(mod("RefrigerantError"))) {
        count_skipped(self);
        return nb::none();
    }
    throw error;
}

nb::kwargs cycle_kwargs(nb::handle input, nb::handle t_evap, nb::handle t_cond) {
    nb::kwargs kwargs;
    kwargs["T_evap"] = t_evap;
    kwargs["T_cond"] = t_cond;
    kwargs["superheat"] = attr_of(input, "superheat");
    kwargs["subcooling"] = attr_of(input, "subcooling");
    kwargs["eta_isentropic"] = attr_of(input, "isentropic_efficiency");
    return kwargs;
}

double penalised(nb::handle self, double cop, double t_out) {
    return as_number(attr_of(self, "_apply_defrost_penalty")(nb::float_(cop), nb::float_(t_out)));
}

nb::object heating_cop(nb::handle self, nb::handle t_out_obj, nb::handle plr_obj) {
    const double t_out = finite_got("t_out", py_float(t_out_obj));
    const double plr = finite_got("plr", py_float(plr_obj));
    nb::object value = map_value(self, t_out, plr);
    if (!value.is_none()) return usable_or_skipped(self, penalised(self, as_number(value), t_out));

    const double t_evap = ak::heating_evaporating_temp(t_out, constant("_DT_EVAP_SLIDE"));
    nb::object input = attr_of(self, "_input");
    nb::object t_cond = attr_of(input, "condensing_temp");
    if (!ak::heating_lift_ok(t_evap, as_number(t_cond))) return nb::none();  // infeasible, not a failure
    nb::object result = solve_at_bin(self, cycle_kwargs(input, nb::float_(t_evap), t_cond));
    if (result.is_none()) return result;
    const double power = as_number(attr_of(result, "compressor_power_kw"));
    if (power <= 0.0) {
        count_skipped(self);
        return nb::none();
    }
    const double cop = as_number(attr_of(result, "heating_capacity_kw")) / power;
    return usable_or_skipped(self, penalised(self, cop, t_out));
}

nb::object cooling_cop(nb::handle self, nb::handle t_out_obj, nb::handle plr_obj) {
    const double t_out = finite_got("t_out", py_float(t_out_obj));
    const double plr = finite_got("plr", py_float(plr_obj));
    nb::object value = map_value(self, t_out, plr);
    if (!value.is_none()) return usable_or_skipped(self, as_number(value));

    const double t_cond = ak::cooling_condensing_temp(t_out, constant("_DT_COND_SLIDE"));
    nb::object input = attr_of(self, "_input");
    nb::object t_evap = attr_of(input, "evaporating_temp");
    if (!ak::cooling_lift_ok(t_cond, as_number(t_evap))) return nb::none();  // infeasible, not a failure
    nb::object result = solve_at_bin(self, cycle_kwargs(input, t_evap, nb::float_(t_cond)));
    if (result.is_none()) return result;
    return usable_or_skipped(self, as_number(attr_of(result, "cop")));
}

// _FROST_T_MIN <= t_out <= _FROST_T_MAX, chained as Python chains it (the
// upper bound is read only when the lower one holds); outside the band the
// COP comes back unchanged, as given.
nb::object apply_defrost_penalty(nb::handle, nb::handle cop, nb::handle t_out) {
    const double t_min = constant("_FROST_T_MIN");
    const double t = as_number(t_out);
    if (!(t_min <= t)) return nb::borrow(cop);
    const double t_max = constant("_FROST_T_MAX");
    if (!(t <= t_max)) return nb::borrow(cop);
    const double fraction = constant("_DEFROST_FRACTION");
    const ak::Defrost d{t_min, t_max, fraction, constant("_DEFROST_RECOVERY")};
    return nb::float_(ak::defrost_penalty(as_number(cop), t, d));
}

// ------------------------------------------------------------------ bins

nb::object bin_table(nb::handle weather, const char* edges, const char* load_fn) {
    nb::object to_bin_table = attr_of(weather, "to_bin_table");
    nb::object edge_list = mod(edges);
    nb::object fraction_fn = mod(load_fn);
    nb::object bins = to_bin_table(edge_list, "load_fraction_fn"_a = fraction_fn);
    if (!PyList_Check(bins.ptr())) {
        raise_type_error(std::string("the weather's to_bin_table must return a list of Bin, got ") +
                         Py_TYPE(bins.ptr())->tp_name);
    }
    return bins;
}

// The bins that get a COP from self.<cop_method>, each as a new Bin.
nb::list with_cops(nb::handle self, nb::handle bins, const char* cop_method) {
    nb::list filled;
    SignalPoll poll;
    for (nb::handle b : bins) {
        poll();
        // cop = self.<method>(b.t_out, b.load_fraction), then Bin(b.t_out, b.hours, b.load_fraction, cop).
        nb::object method = attr_of(self, cop_method);
        nb::object t_out = attr_of(b, "t_out"), fraction = attr_of(b, "load_fraction");
        nb::object cop = method(t_out, fraction);
        if (cop.is_none()) continue;
        nb::object bin_cls = mod("Bin");
        nb::object hours = attr_of(b, "hours");
        filled.append(bin_cls(t_out, hours, fraction, nb::float_(py_float(cop))));
    }
    return filled;
}

nb::tuple build_bins(nb::handle self) {
    set_attr(self, "_skipped", nb::int_(0));
    nb::object input = attr_of(self, "_input");
    nb::object heating, cooling;
    nb::object city = attr_of(input, "city");
    if (!city.is_none()) {
        nb::object weather = mod("load_city")(city);
        heating = bin_table(weather, "_HEAT_EDGES", "_heating_load");
        cooling = bin_table(weather, "_COOL_EDGES", "_cooling_load");
    } else if (!attr_of(input, "load_profile").is_none()) {
        heating = attr_of(self, "_bins_from_profile")();
        cooling = nb::list();
    } else {
        raise_value_error("annual simulation requires city or load_profile");
    }
    nb::list heating_filled = with_cops(self, heating, "_heating_cop");
    return nb::make_tuple(heating_filled, with_cops(self, cooling, "_cooling_cop"));
}

nb::list bins_from_profile(nb::handle self) {
    nb::object profile = attr_of(attr_of(self, "_input"), "load_profile");
    nb::list bins;
    if (profile.is_none()) return bins;
    std::size_t index = 0;
    SignalPoll poll;
    for (nb::handle pair : profile) {
        poll();
        const double t_out = py_float(item(pair, Py_ssize_t{0}));
        const double hours = py_float(item(pair, Py_ssize_t{1}));
        // A NaN would pass the hours test below and turn every total into NaN.
        if (!std::isfinite(t_out) || !std::isfinite(hours)) {
            const std::string entry = "load_profile[" + std::to_string(index) + "]";
            finite_got(entry + " outdoor temperature", t_out);
            finite_got(entry + " hours", hours);
        }
        ++index;
        if (hours <= 0.0) continue;
        nb::object t = nb::float_(t_out);
        bins.append(mod("Bin")("t_out"_a = t, "hours"_a = nb::float_(hours), "load_fraction"_a = mod("_heating_load")(t)));
    }
    return bins;
}

// ---------------------------------------------------------- bin energy

// Delivered and electric energy of the bins at design_kw (read only when a
// bin needs it, so an empty list gives (0.0, 0.0) whatever the capacity).
nb::tuple energy_of(nb::handle bins, const char* capacity_name, const std::function<nb::object()>& capacity) {
    std::vector<ak::BinValues> values;
    std::size_t index = 0;
    for (nb::handle b : bins) {
        const std::string where = "bins[" + std::to_string(index++) + "].";
        ak::BinValues v;
        v.hours = finite_got(where + "hours", as_number(attr_of(b, "hours")));
        v.load_fraction = finite_got(where + "load_fraction", as_number(attr_of(b, "load_fraction")));
        v.cop = finite_got(where + "cop_at_bin", as_number(attr_of(b, "cop_at_bin")));
        values.push_back(v);
    }
    if (values.empty()) return nb::make_tuple(0.0, 0.0);
    const double design_kw = finite_got(capacity_name, as_number(capacity()));
    const ak::BinEnergy e = ak::bin_energy(values, design_kw);
    finite_got("delivered energy (kWh)", e.delivered);
    finite_got("electricity (kWh)", e.electricity);
    return nb::make_tuple(e.delivered, e.electricity);
}

nb::tuple bin_energy(nb::handle, nb::handle bins, nb::handle design_kw) {
    return energy_of(bins, "design_kw", [&] { return nb::borrow(design_kw); });
}

nb::tuple bin_energy_cooling(nb::handle self, nb::handle bins) {
    return energy_of(bins, "cooling_capacity", [&] { return attr_of(attr_of(self, "_input"), "cooling_capacity"); });
}

// ------------------------------------------------------ design point

nb::kwargs design_kwargs(nb::handle input) {
    nb::object t_evap = attr_of(input, "evaporating_temp");
    nb::object t_cond = attr_of(input, "condensing_temp");
    return cycle_kwargs(input, t_evap, t_cond);
}

nb::object solve(nb::handle self, const nb::kwargs& kwargs) {
    nb::object fn = attr_of(attr_of(self, "_cycle"), "solve");
    PyObject* result = PyObject_Call(fn.ptr(), nb::tuple().ptr(), kwargs.ptr());
    if (!result) throw nb::python_error();
    return nb::steal(result);
}

double design_heating_capacity_kw(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::kwargs kwargs = design_kwargs(input);
    kwargs["Q_evap"] = attr_of(input, "cooling_capacity");
    const double kw = py_float(attr_of(solve(self, kwargs), "heating_capacity_kw"));
    return finite_got("design heating capacity (kW)", kw);
}

double ipvl(nb::handle self) {
    nb::object result = solve(self, design_kwargs(attr_of(self, "_input")));
    nb::object capacity = attr_of(result, "cooling_capacity_kw");
    nb::object ratio = nb::steal(PyNumber_TrueDivide(capacity.ptr(), attr_of(result, "compressor_power_kw").ptr()));
    if (!ratio.is_valid()) throw nb::python_error();
    const double cop_full = py_float(ratio);
    nb::dict cops;
    for (double plr : {1.0, 0.75, 0.5, 0.25}) {
        const double plf = as_number(attr_of(attr_of(self, "_system"), "part_load_factor")(plr));
        cops[nb::float_(plr)] = nb::float_(div_checked(plr * cop_full, plf));
    }
    const double iplv = py_float(attr_of(mod("SeasonalPerformance"), "ipvl")(cops, "standard"_a = "gb"));
    return finite_got("IPLV", iplv);
}

nb::object gwp(nb::handle self) {
    nb::object gwp_check = import_from(import_now(kCycleModule), "gwp_check");
    return gwp_check(attr_of(attr_of(self, "_input"), "refrigerant"));
}

// ------------------------------------------------------------------- run

bool requested(nb::handle standards, const char* name) {
    const int found = PySequence_Contains(standards.ptr(), interned(name).ptr());
    if (found < 0) throw nb::python_error();
    return found != 0;
}

double hours_of(nb::handle bins) {
    std::vector<double> hours;
    for (nb::handle b : bins) hours.push_back(as_number(attr_of(b, "hours")));
    return builtin_sum(hours);
}

nb::dict run(nb::handle self) {
    auto [heating_bins, cooling_bins] = unpack_pair(attr_of(self, "_build_bins")());
    nb::object standards = nb::steal(PySequence_List(attr_of(attr_of(self, "_input"), "seasonal_standards").ptr()));
    if (!standards.is_valid()) throw nb::python_error();

    nb::dict metrics;
    metrics["gwp_check"] = attr_of(self, "_gwp")();
    nb::object design_heat_kw = attr_of(self, "_design_heating_capacity_kw")();
    if (requested(standards, "gb_iplv")) metrics["iplv"] = nb::float_(py_float(attr_of(self, "_ipvl")()));
    if (requested(standards, "eu_erp")) {
        nb::object scop = attr_of(mod("SeasonalPerformance"), "scop")(
            heating_bins, "bins_cooling"_a = py_truth(cooling_bins) ? cooling_bins : nb::none(),
            "design_capacity_kw"_a = design_heat_kw, "part_load_factor"_a = 0.9, "controls_factor"_a = 1.0);
        metrics["scop_heating"] = attr_of(scop, "scop_h");
        metrics["scop_cooling"] = attr_of(scop, "scop_c");
        metrics["eu_energy_label"] = attr_of(scop, "eu_energy_label");
    }
    if (requested(standards, "us_ahri")) {
        auto [seer, hspf] = unpack_pair(attr_of(mod("SeasonalPerformance"), "seer_hspf")(cooling_bins, heating_bins));
        metrics["seer"] = seer;
        metrics["hspf"] = hspf;
    }
    auto heating = unpack_pair(attr_of(self, "_bin_energy")(heating_bins, design_heat_kw));
    auto cooling = unpack_pair(attr_of(self, "_bin_energy_cooling")(cooling_bins));
    const double dh = as_number(heating.first), eh = as_number(heating.second);
    const double dc = as_number(cooling.first), ec = as_number(cooling.second);
    const double electricity = eh + ec;
    const double delivered = dh + dc;
    metrics["seasonal_cop"] = electricity > 0.0 ? nb::object(nb::float_(delivered / electricity)) : nb::none();
    metrics["annual_energy_kwh"] = nb::float_(electricity);
    metrics["annual_delivered_kwh"] = nb::float_(delivered);
    const double heating_hours = hours_of(heating_bins);
    metrics["annual_hours"] = nb::float_(finite_got("annual_hours", heating_hours + hours_of(cooling_bins)));
    nb::object skipped = nb::steal(PyNumber_Long(attr_of(self, "_skipped").ptr()));
    if (!skipped.is_valid()) throw nb::python_error();
    metrics["skipped_bins"] = skipped;
    return metrics;
}

nb::object annual_simulation(nb::handle design_input) {
    return attr_of(mod("AnnualSimulation")(design_input), "run")();
}

}  // namespace

PELORAND_MODULE(annual, m) {
    install_error_translator();
    g_module.bind(m);

    import_into(m, "pelorand.core.hvac_system", {"HVACSystemModel"});
    import_into(m, kCycleModule, {"RefrigerantError", "VaporCompressionCycle"});
    import_into(m, "pelorand.core.seasonal_performance", {"SeasonalPerformance"});
    import_into(m, "pelorand.core.weather_data", {"Bin", "load_city"});
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.heatpump.models", {"HeatPumpDesignInput", "StandardName"});
    import_into(m, "pelorand.suites.thermal.heatpump.performance_map", {"CopMap"});
    m.attr("np") = import_now("numpy");

    set_all(m, {"AnnualSimulation", "annual_simulation"});

    // The packaged tables are read once, in this order; a missing key fails the import.
    nb::object load_key_values = m.attr("load_key_values");
    nb::object hp = load_key_values("heat_pump_engineering");
    m.attr("_HP_ENG") = hp;
    nb::object hvac = load_key_values("hvac_design_conditions");
    m.attr("_HVAC_COND") = hvac;
    struct Constant {
        const char* name;
        nb::handle table;
        const char* key;
    };
    const Constant constants[] = {
        {"_DT_EVAP_SLIDE", hp, "annual_dt_evap_slide_k"},
        {"_DT_COND_SLIDE", hp, "annual_dt_cond_slide_k"},
        {"_BALANCE_T_HEAT", hvac, "heating_balance_temperature_c"},
        {"_DESIGN_T_HEAT", hp, "annual_design_t_heat_c"},
        {"_BALANCE_T_COOL", hvac, "cooling_balance_temperature_c"},
        {"_DESIGN_T_COOL", hp, "annual_design_t_cool_c"},
        {"_FROST_T_MIN", hp, "defrost_frost_t_min_c"},
        {"_FROST_T_MAX", hp, "defrost_frost_t_max_c"},
        {"_DEFROST_FRACTION", hp, "defrost_fraction_per_hour"},
        {"_DEFROST_RECOVERY", hp, "defrost_recovery_ratio"},
    };
    for (const Constant& c : constants) m.attr(c.name) = py_float(item(c.table, c.key));
    m.attr("_HEAT_EDGES") = even_bin_edges(-26, 18);
    m.attr("_COOL_EDGES") = even_bin_edges(20, 46);

    // Every argument is any Python object, None included, converted where it
    // is used with Python's own errors.
    auto cls = bind_class<AnnualSimulation>(m, "AnnualSimulation", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                            "Annual simulation orchestrator (multi-standard seasonal metrics).");
    cls.def("__init__", &init, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run,
            "Seasonal metrics of the requested standards, GWP check, seasonal COP, annual energy (kWh), "
            "hours and the count of skipped bins.");
    cls.def("_build_bins", &build_bins,
            "(heating bins, cooling bins), each with its COP; resets _skipped, which counts the bins whose cycle "
            "solve failed or whose COP (from the map or the cycle) is not a finite value above zero.");
    cls.def("_bins_from_profile", &bins_from_profile, "Heating bins of the input's load profile, without COPs.");
    cls.def("_heating_cop", &heating_cop, "t_out"_a.none(), "plr"_a.none() = 1.0,
            "Heating COP at an outdoor temperature and part-load ratio after the defrost penalty, from the COP "
            "map where it has a value, else from the cycle; None when the bin is dropped. A failed cycle solve, "
            "a compressor power of zero or below, and a COP (from the map or the cycle) that is not a finite "
            "value above zero each add one to _skipped.");
    cls.def("_cooling_cop", &cooling_cop, "t_out"_a.none(), "plr"_a.none() = 1.0,
            "Cooling COP at an outdoor temperature and part-load ratio, from the COP map where it has a value, "
            "else from the cycle; None when the bin is dropped. A failed cycle solve and a COP (from the map or "
            "the cycle) that is not a finite value above zero each add one to _skipped.");
    cls.def("_apply_defrost_penalty", &apply_defrost_penalty, "cop"_a.none(), "t_out"_a.none(),
            "The heating COP after the defrost loss in the frost band.");
    cls.def("_design_heating_capacity_kw", &design_heating_capacity_kw,
            "Condenser capacity (kW) at the design point when the evaporator carries the cooling capacity.");
    cls.def("_ipvl", &ipvl, "GB integrated part-load value from the design-point cooling COP.");
    cls.def("_bin_energy", &bin_energy, "bins"_a.none(), "design_kw"_a.none(),
            "(delivered kWh, electricity kWh) of heating bins at the design capacity.");
    cls.def("_bin_energy_cooling", &bin_energy_cooling, "bins"_a.none(),
            "(delivered kWh, electricity kWh) of cooling bins at the input's cooling capacity.");
    cls.def("_gwp", &gwp, "The refrigerant's GWP check.");

    m.def("_heating_load", &heating_load, "t_out"_a.none(), "Heating part-load fraction at t_out (°C), 0 to 1.");
    m.def("_cooling_load", &cooling_load, "t_out"_a.none(), "Cooling part-load fraction at t_out (°C), 0 to 1.");
    m.def("annual_simulation", &annual_simulation, "design_input"_a.none(),
          "Convenience function: run the annual multi-standard simulation.");
}
