// pelorand.suites.thermal.building_hvac.energy: annual cooling and heating
// electricity of a building by the temperature-bin method (from the
// design-day peaks) and from an 8760 h hourly load profile.
//
// The weather, its bin tables and the plant's efficiency are outside Python
// services, fetched from the module namespace at each call; methods are
// reached through `self`, so patches and subclasses see the calls a plain
// Python module would make. The part-load fractions and the totals are the
// kernels of energy_kernels.hpp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/arrays.hpp"
#include "common/asarray.hpp"
#include "common/bin_edges.hpp"
#include "common/finite.hpp"
#include "common/building/hvac_plant.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/numpy_compat.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "energy_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace ek = pelorand::energy;

namespace {

// Instances keep their state in their __dict__ (_input, _loads, _weather,
// _system), readable and settable like any attribute.
struct BuildingEnergy {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// ------------------------------------------------------ part-load fractions

double balance(const char* name) { return as_number(mod(name)); }

// The guards are tested as Python tests them: the peak first, then the design
// temperature against the balance temperature (looked up at call time);
// t_out is read only when the fraction is computed.
double heating_fraction(nb::handle t_out, nb::handle t_design, nb::handle peak_kw) {
    const double peak = as_number(peak_kw);
    if (peak <= 0.0) return 0.0;
    const double bal = balance("_BALANCE_T_HEAT");
    const double design = as_number(t_design);
    if (design >= bal) return 0.0;
    return ek::heating_fraction(as_number(t_out), design, peak, bal);
}

double cooling_fraction(nb::handle t_out, nb::handle t_design, nb::handle peak_kw) {
    const double peak = as_number(peak_kw);
    if (peak <= 0.0) return 0.0;
    const double bal = balance("_BALANCE_T_COOL");
    const double design = as_number(t_design);
    if (design <= bal) return 0.0;
    return ek::cooling_fraction(as_number(t_out), design, peak, bal);
}

// The one-argument part-load function handed to the bin table: the module's
// fraction function (looked up at each call) at the side's design point.
nb::object part_load_function(const char* fraction_name, nb::object t_design, nb::object peak) {
    return nb::cpp_function([fraction_name, t_design, peak](nb::handle t) { return mod(fraction_name)(t, t_design, peak); },
                            "t"_a.none());
}

// ------------------------------------------------------------ the system

// A plant efficiency as a number; a NaN or infinite one would poison the totals.
double efficiency_of(nb::handle cop_obj, nb::handle fraction, nb::handle t_out) {
    const double cop = as_number(cop_obj);
    if (!std::isfinite(cop)) {
        const std::string fraction_text = py_str(fraction);
        const std::string t_out_text = py_str(t_out);
        raise_value_error("system efficiency must be finite, got " + py_repr(cop) + " (load fraction " +
                          fraction_text + ", outdoor temperature " + t_out_text + " °C)");
    }
    return cop;
}

nb::object new_system(nb::handle design_input) {
    nb::object model = mod("HVACSystemModel");
    nb::object system_type = attr_of(design_input, "system_type");
    nb::object rated_cop = attr_of(design_input, "system_cop");
    return model("system_type"_a = system_type, "rated_cop"_a = rated_cop, "temp_correction_k"_a = 0.0);
}

// The weather year's hourly temperatures. Anything but one value per hour
// would be read wrongly: a 2-D array flat (other columns as later hours), a
// scalar as a one-hour year.
Float64View temperature_series(nb::handle weather) {
    nb::object t = as_float64_array(attr_of(weather, "temperature_series")());
    const int ndim = nb::cast<int>(attr_of(t, "ndim"));
    if (ndim != 1) {
        raise_value_error("temperature series must be one-dimensional, got " + std::to_string(ndim) + " dimensions");
    }
    return Float64View(t);
}

// The same series as a private copy, for a loop that calls the plant (Python
// code that could resize an array the weather handed out) between its reads.
std::vector<double> temperature_values(nb::handle weather) {
    Float64View t = temperature_series(weather);
    return std::vector<double>(t.data(), t.data() + t.size());
}

nb::object load_weather(nb::handle design_input) {
    nb::object load_city = mod("load_city");
    nb::object city = attr_of(design_input, "city");
    nb::object scenario = attr_of(design_input, "climate_scenario");
    return load_city(city, "climate_scenario"_a = scenario);
}

void check_totals(const ek::Totals& totals, const char* side) {
    finite_got(std::string("annual ") + side + " electricity (kWh)", totals.electricity);
    finite_got(std::string("annual ") + side + " delivered energy (kWh)", totals.delivered);
}

// ---------------------------------------------------------- construction

void init(nb::handle self, nb::handle design_input, nb::handle loads) {
    for (const char* key : {"peak_cooling_load_kw", "peak_heating_load_kw"}) {
        const int present = PySequence_Contains(loads.ptr(), interned(key).ptr());
        if (present < 0) throw nb::python_error();
        if (!present) raise_value_error("run load calculation first (loads result required)");
    }
    set_attr(self, "_input", design_input);
    set_attr(self, "_loads", loads);
    set_attr(self, "_weather", load_weather(design_input));
    set_attr(self, "_system", new_system(design_input));
}

// ------------------------------------------------------------ design days

// The error of the slice of a day's hours, t[24 * day:24 * (day + 1)], for
// a day that is no integer: each step in Python's order, once, on the day
// itself, so an __rmul__ or __add__ of the day's own runs as in Python and
// its error stands; the slice of an empty stand-in gives the interpreter's
// own TypeError for bounds that are no integers.
[[noreturn]] void raise_hours_slice_error(nb::handle day) {
    nb::object per_day = nb::steal(PyLong_FromLong(24));
    nb::object one = nb::steal(PyLong_FromLong(1));
    if (!per_day.is_valid() || !one.is_valid()) throw nb::python_error();
    nb::object start = nb::steal(PyNumber_Multiply(per_day.ptr(), day.ptr()));
    if (!start.is_valid()) throw nb::python_error();
    nb::object next_day = nb::steal(PyNumber_Add(day.ptr(), one.ptr()));
    if (!next_day.is_valid()) throw nb::python_error();
    nb::object stop = nb::steal(PyNumber_Multiply(per_day.ptr(), next_day.ptr()));
    if (!stop.is_valid()) throw nb::python_error();
    nb::object bounds = nb::steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    nb::object hours = nb::steal(PyTuple_New(0));
    if (!bounds.is_valid() || !hours.is_valid()) throw nb::python_error();
    nb::object part = nb::steal(PyObject_GetItem(hours.ptr(), bounds.ptr()));
    if (!part.is_valid()) throw nb::python_error();
    raise_type_error("slice indices must be integers or None or have an __index__ method");
}

// operator.index(day). A day of a type that is no integer fails as the
// slice of its hours does; an __index__ of the day's own that fails raises
// its error.
nb::object day_index(nb::handle day) {
    PyObject* v = PyNumber_Index(day.ptr());
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_TypeError) || PyIndex_Check(day.ptr())) throw nb::python_error();
    PyErr_Clear();
    raise_hours_slice_error(day);
}

double mean_daily_t(nb::handle self, nb::handle day_obj) {
    nb::object day = day_index(day_obj);
    Float64View t = temperature_series(attr_of(self, "_weather"));
    const std::size_t n = t.size();
    // A design day must be a whole day of the weather year: a slice past the
    // end would average fewer hours (or none: NaN), a negative day would wrap.
    int overflow = 0;
    const long long d = PyLong_AsLongLongAndOverflow(day.ptr(), &overflow);
    if (d == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow < 0 || (overflow == 0 && d < 0)) raise_value_error("design day must be >= 0, got " + py_str(day));
    const std::size_t days = n / 24;
    if (overflow > 0 || static_cast<unsigned long long>(d) >= days) {
        raise_value_error("design day " + py_str(day) + " is outside the weather year: the temperature series has " +
                          std::to_string(n) + " hours, " + std::to_string(days) + " whole days");
    }
    return np_mean(t.data() + 24 * static_cast<std::size_t>(d), 24);
}

// ------------------------------------------------------------ bin method

nb::tuple bin_energy(nb::handle self, nb::handle bins, nb::handle design_kw_obj) {
    ek::Totals totals;
    for (nb::handle b : bins) {
        nb::object hours_obj = attr_of(b, "hours");
        const double hours = as_number(hours_obj);
        if (hours <= 0.0) continue;
        nb::object fraction_obj = attr_of(b, "load_fraction");
        const double fraction = finite_got("bin load_fraction", as_number(fraction_obj));
        if (fraction <= 0.0) continue;
        nb::object efficiency = attr_of(attr_of(self, "_system"), "system_efficiency");
        nb::object t_out = attr_of(b, "t_out");
        nb::object cop_obj = efficiency(fraction_obj, t_out);
        const double cop = efficiency_of(cop_obj, fraction_obj, t_out);
        if (cop <= 0.0) continue;  // no efficiency to divide by: the bin adds nothing
        const double design_kw = finite_got("design_kw", as_number(design_kw_obj));
        totals.add(design_kw * fraction * finite_got("bin hours", hours), cop);
    }
    check_totals(totals, "bin");
    return nb::make_tuple(nb::float_(totals.electricity), nb::float_(totals.delivered));
}

// int(x) of a float, with Python's errors for NaN and inf.
nb::object truncated(nb::handle x) {
    PyObject* v = PyNumber_Long(x.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

double peak_of(nb::handle result, const char* key) { return finite_got(key, py_float(item(result, key))); }

double eui_of(nb::handle design_input, double total) {
    const double area = as_number(attr_of(design_input, "floor_area_m2"));
    return area > 0.0 ? total / area : 0.0;
}

nb::dict run(nb::handle self) {
    nb::object loads = attr_of(self, "_loads");
    const double peak_cooling = peak_of(loads, "peak_cooling_load_kw");
    const double peak_heating = peak_of(loads, "peak_heating_load_kw");
    nb::object cool_design = nb::float_(py_float(item(loads, "cooling_design_day")));
    nb::object heat_design = nb::float_(py_float(item(loads, "heating_design_day")));
    nb::object t_cool_design = attr_of(self, "_mean_daily_t")(truncated(cool_design));
    nb::object t_heat_design = attr_of(self, "_mean_daily_t")(truncated(heat_design));

    nb::object peak_c = nb::float_(peak_cooling), peak_h = nb::float_(peak_heating);
    nb::object heat_bins = attr_of(attr_of(self, "_weather"), "to_bin_table")(
        mod("_HEAT_EDGES"), "load_fraction_fn"_a = part_load_function("_heating_fraction", t_heat_design, peak_h));
    nb::object cool_bins = attr_of(attr_of(self, "_weather"), "to_bin_table")(
        mod("_COOL_EDGES"), "load_fraction_fn"_a = part_load_function("_cooling_fraction", t_cool_design, peak_c));

    nb::object bin_energy_of = attr_of(self, "_bin_energy");
    auto [heat_kwh_obj, heat_delivered_obj] = unpack_pair(bin_energy_of(heat_bins, peak_h));
    auto cooling = unpack_pair(bin_energy_of(cool_bins, peak_c));
    const double heat_kwh = as_number(heat_kwh_obj);
    const double heat_delivered = as_number(heat_delivered_obj);
    const double cool_kwh = as_number(cooling.first);
    const double total = heat_kwh + cool_kwh;

    nb::dict out;
    out["annual_cooling_energy_kwh"] = nb::float_(cool_kwh);
    out["annual_heating_energy_kwh"] = nb::float_(heat_kwh);
    out["annual_total_energy_kwh"] = nb::float_(total);
    out["eui_kwh_m2"] = nb::float_(eui_of(attr_of(self, "_input"), total));
    out["scop_heating"] = nb::float_(heat_kwh > 0.0 ? heat_delivered / heat_kwh : 0.0);
    out["cooling_design_temp"] = nb::float_(py_float(t_cool_design));
    out["heating_design_temp"] = nb::float_(py_float(t_heat_design));
    out["peak_cooling_load_kw"] = nb::float_(peak_cooling);
    out["peak_heating_load_kw"] = nb::float_(peak_heating);
    return out;
}

nb::object run_energy(nb::handle design_input, nb::handle loads) {
    return attr_of(mod("BuildingEnergy")(design_input, loads), "run")();
}

// ------------------------------------------------------------ hourly method

nb::dict run_energy_hourly(nb::handle design_input, nb::handle hourly_loads) {
    const std::vector<double> t_out = temperature_values(load_weather(design_input));
    nb::object system = new_system(design_input);
    nb::object cool_kw = as_float64_array(item(hourly_loads, "hourly_cooling_load_kw"));
    nb::object heat_kw = as_float64_array(item(hourly_loads, "hourly_heating_load_kw"));
    const double peak_cooling = peak_of(hourly_loads, "peak_cooling_load_kw");
    const double peak_heating = peak_of(hourly_loads, "peak_heating_load_kw");
    // Converting the peaks can run Python code that resizes a caller's
    // series: they are read (and copied, for the plant calls below) only now.
    const std::vector<double> cool = finite_values(cool_kw, "hourly_cooling_load_kw");
    const std::vector<double> heat = finite_values(heat_kw, "hourly_heating_load_kw");
    // Both series describe the same hours; a shorter one would silently drop
    // the other's tail (or all of it). len(): a scalar is no series of hours.
    const std::size_t n_cool = length_of(cool_kw), n_heat = length_of(heat_kw);
    if (n_cool != n_heat) {
        raise_value_error("hourly_cooling_load_kw has " + std::to_string(n_cool) +
                          " values but hourly_heating_load_kw has " + std::to_string(n_heat) +
                          "; both must cover the same hours");
    }

    const std::vector<ek::Demand> demands =
        ek::hourly_demands(cool.data(), heat.data(), cool.size(), peak_cooling, peak_heating);
    ek::Totals cooling, heating;
    // The plant service's own model: its efficiency runs here without the
    // Python call. Only signal handlers run Python code in this loop: after
    // they have had their turn, the model and the service's constants are
    // read again.
    plant::Plant model{};  // every field set, whichever path runs
    bool native = false;
    const auto read_model = [&] {
        const std::optional<plant::Plant> found = plant::plain_plant(system);
        native = found.has_value();
        if (native) model = *found;
    };
    if (!demands.empty()) read_model();
    SignalPoll poll;
    for (const ek::Demand& d : demands) {
        if (poll.check()) read_model();
        const double t = element(t_out.data(), t_out.size(), d.hour);
        double cop;
        if (native) {
            cop = plant::efficiency(model, d.fraction, t);
            if (!std::isfinite(cop)) efficiency_of(nb::float_(cop), nb::float_(d.fraction), nb::float_(t));
        } else {
            nb::object fraction = nb::float_(d.fraction), t_obj = nb::float_(t);
            nb::object cop_obj = attr_of(system, "system_efficiency")(fraction, t_obj);
            cop = efficiency_of(cop_obj, fraction, t_obj);
        }
        if (cop <= 0.0) continue;  // as in the bin method: no efficiency, nothing counted
        (d.cooling ? cooling : heating).add(d.load_kw, cop);
    }
    check_totals(cooling, "cooling");
    check_totals(heating, "heating");

    const double total = cooling.electricity + heating.electricity;
    nb::dict out;
    out["annual_cooling_energy_kwh"] = nb::float_(cooling.electricity);
    out["annual_heating_energy_kwh"] = nb::float_(heating.electricity);
    out["annual_total_energy_kwh"] = nb::float_(total);
    out["eui_kwh_m2"] = nb::float_(eui_of(design_input, total));
    out["scop_heating"] = nb::float_(heating.electricity > 0.0 ? heating.delivered / heating.electricity : 0.0);
    out["peak_cooling_load_kw"] = nb::float_(py_float(item(hourly_loads, "peak_cooling_load_kw")));
    out["peak_heating_load_kw"] = nb::float_(py_float(item(hourly_loads, "peak_heating_load_kw")));
    out["method"] = "hourly";
    return out;
}

}  // namespace

PELORAND_MODULE(energy, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.core.hvac_system", {"HVACSystemModel"});
    import_into(m, "pelorand.core.weather_data", {"Bin", "load_city"});
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
    set_all(m, {"BuildingEnergy", "run_energy"});
    // The packaged design conditions are read once; a missing key fails the import.
    nb::object eng = attr_of(m, "load_key_values")("hvac_design_conditions");
    m.attr("_ENG") = eng;
    m.attr("_BALANCE_T_HEAT") = py_float(item(eng, "heating_balance_temperature_c"));
    m.attr("_BALANCE_T_COOL") = py_float(item(eng, "cooling_balance_temperature_c"));
    m.attr("_HEAT_EDGES") = even_bin_edges(-26, 16);
    m.attr("_COOL_EDGES") = even_bin_edges(20, 46);

    auto cls = bind_class<BuildingEnergy>(m, "BuildingEnergy", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                          "Annual cooling and heating electricity of a building by the bin method.");
    cls.def("__init__", &init, "design_input"_a.none(), "loads"_a.none());
    instance_state(cls);
    cls.def("run", &run, "Annual electricity (kWh), EUI (kWh/m²), heating SCOP and design temperatures.");
    cls.def("_mean_daily_t", &mean_daily_t, "day"_a.none());
    cls.def("_bin_energy", &bin_energy, "bins"_a.none(), "design_kw"_a.none());

    m.def("_heating_fraction", &heating_fraction, "t_out"_a.none(), "t_design"_a.none(), "peak_kw"_a.none(),
          "Heating part-load fraction at t_out (°C) for the design temperature and peak.");
    m.def("_cooling_fraction", &cooling_fraction, "t_out"_a.none(), "t_design"_a.none(), "peak_kw"_a.none(),
          "Cooling part-load fraction at t_out (°C) for the design temperature and peak.");
    m.def("run_energy", &run_energy, "design_input"_a.none(), "loads"_a.none(), "BuildingEnergy(design_input, loads).run().");
    m.def("run_energy_hourly", &run_energy_hourly, "design_input"_a.none(), "hourly_loads"_a.none(),
          "Annual electricity (kWh), EUI and heating SCOP from an hourly load profile.");
}
