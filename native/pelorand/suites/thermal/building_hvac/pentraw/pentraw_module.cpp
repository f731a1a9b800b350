// pelorand.suites.thermal.building_hvac.pentraw: annual fan, pump and reheat
// energy of a VAV or DOAS air-side system from an hourly load profile.
//
// The packaged table is read at each model construction; the DOAS occupancy
// schedule comes from the envelope model of the city's weather, imported at
// each DOAS run. The VAV hour loop is the kernel of pentraw_kernels.hpp and
// runs without the GIL.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/asarray.hpp"
#include "common/building/envelope_service.hpp"
#include "common/finite.hpp"
#include "common/input_state.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/numpy_compat.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "pentraw_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace pk = pelorand::pentraw;

namespace {

constexpr const char* kModuleName = "pelorand.suites.thermal.building_hvac.pentraw";
constexpr const char* kRecordFields[] = {"topology",         "fan_kwh",        "pump_kwh",        "reheat_delivered_kwh",
                                         "thermal_elec_kwh", "total_elec_kwh", "hr_effectiveness"};

// Instances keep their state (_input, _loads, _thermal_elec and the six
// table values) in their __dict__.
struct HVACSystemEnergyModel {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

// ---------------------------------------------------------------- the record

nb::dict record_to_dict(nb::handle record) {
    nb::dict out;
    for (const char* field : kRecordFields) out[field] = attr_of(record, field);
    return out;
}

// SystemComponentEnergy: a frozen dataclass (equality, hash, repr, and
// assignment raising FrozenInstanceError) with to_dict() in field order.
nb::object make_record_class(nb::module_& m) {
    nb::object dataclasses = nb::module_::import_("dataclasses");
    nb::object float_type = nb::borrow(reinterpret_cast<PyObject*>(&PyFloat_Type));
    nb::list fields;
    fields.append(nb::make_tuple("topology", nb::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type))));
    for (int i = 1; i < 6; ++i) fields.append(nb::make_tuple(kRecordFields[i], float_type));
    fields.append(nb::make_tuple("hr_effectiveness", float_type, attr_of(dataclasses, "field")("default"_a = 0.0)));
    nb::dict namespace_;
    nb::object to_dict = nb::cpp_function(&record_to_dict, nb::name("to_dict"), nb::arg("self"),
                                          "The seven fields by name, in field order.");
    namespace_["to_dict"] = compiled_method(m, "SystemComponentEnergy.to_dict", to_dict);
    namespace_["__doc__"] = "Annual fan, pump and reheat energy of one air-side system (kWh).";
    // make_dataclass's module= is new in Python 3.12: set it afterwards.
    nb::object cls = attr_of(dataclasses, "make_dataclass")("SystemComponentEnergy", fields,
                                                            "namespace"_a = namespace_, "frozen"_a = true);
    cls.attr("__module__") = kModuleName;
    return cls;
}

// record_cls(topology=..., ...): the class is looked up by the caller before
// the fields it reads from the model, as Python evaluates a call.
nb::object new_record(nb::handle record_cls, const char* topology, double fan, double pump, double reheat,
                      double thermal, nb::handle hr_effectiveness = nb::handle()) {
    nb::dict kwargs;
    kwargs["topology"] = topology;
    kwargs["fan_kwh"] = nb::float_(fan);
    kwargs["pump_kwh"] = nb::float_(pump);
    kwargs["reheat_delivered_kwh"] = nb::float_(reheat);
    kwargs["thermal_elec_kwh"] = nb::float_(thermal);
    kwargs["total_elec_kwh"] = nb::float_(finite_got("total_elec_kwh", fan + pump + thermal));
    if (hr_effectiveness.is_valid()) kwargs["hr_effectiveness"] = hr_effectiveness;
    nb::object record = nb::steal(PyObject_Call(record_cls.ptr(), nb::tuple().ptr(), kwargs.ptr()));
    if (!record.is_valid()) throw nb::python_error();
    return record;
}

// ---------------------------------------------------------------- the model

void init(nb::handle self, nb::handle design_input, nb::handle hourly_loads, nb::handle thermal_elec_kwh) {
    set_attr(self, "_input", design_input);
    set_attr(self, "_loads", hourly_loads);
    // It reappears in every total: a NaN here would be a NaN result.
    set_attr(self, "_thermal_elec", nb::float_(finite_got("thermal_elec_kwh", py_float(thermal_elec_kwh))));
    nb::object table = mod("load_key_values")("hvac_design_conditions");
    const char* keys[][2] = {{"_supply_dt", "system_supply_dt_c"},     {"_vav_sfp", "system_vav_sfp_w_m3s"},
                             {"_doas_sfp", "system_doas_sfp_w_m3s"},   {"_fan_min", "system_fan_min_ratio"},
                             {"_pump_w_kw", "system_pump_w_per_kw"},   {"_hr_eff", "system_doas_hr_effectiveness"}};
    for (const auto& key : keys) set_attr(self, key[0], nb::float_(py_float(item(table, key[1]))));
}

nb::object run(nb::handle self) {
    nb::object system_type = attr_of(attr_of(self, "_input"), "system_type");
    if (py_equals(system_type, "vav")) return attr_of(self, "_vav")();
    if (py_equals(system_type, "doas")) return attr_of(self, "_doas")();
    raise_value_error("system_type '" + py_str(system_type) + "' has no component model; use 'vav' or 'doas'");
}

// The hourly loads as private copies: Python code runs between their reads
// (conversions, the schedule of every DOAS hour), and the VAV loop runs
// without the GIL.
struct Series {
    std::vector<double> cool, heat;
    bool heat_is_scalar;  // a 0-d heating "series": no hour of it can be read
};

Series hourly_series(nb::handle self) {
    nb::object loads = attr_of(self, "_loads");
    nb::object cool = as_float64_array(item(loads, "hourly_cooling_load_kw"));
    std::vector<double> cool_values = series_values(cool, "hourly_cooling_load_kw");
    nb::object heat = as_float64_array(item(loads, "hourly_heating_load_kw"));
    std::vector<double> heat_values = series_values(heat, "hourly_heating_load_kw");
    length_of(cool);  // the hours are len(cool): a scalar has none
    finite_series_got("hourly_cooling_load_kw", cool_values.data(), cool_values.size());
    finite_series_got("hourly_heating_load_kw", heat_values.data(), heat_values.size());
    return {std::move(cool_values), std::move(heat_values), nb::cast<int>(attr_of(heat, "ndim")) == 0};
}

// heat[h], with NumPy's IndexError for an hour past the end or a 0-d series.
double heat_at(const Series& s, std::size_t h) {
    if (s.heat_is_scalar) raise_index_error("too many indices for array: array is 0-dimensional, but 1 were indexed");
    return element(s.heat.data(), s.heat.size(), h);
}

nb::object vav(nb::handle self) {
    Series s = hourly_series(self);
    const double peak = finite_got("peak_cooling_load_kw", py_float(item(attr_of(self, "_loads"), "peak_cooling_load_kw")));
    // max(peak, 1.0) * _W_PER_KW / (_RHO_CP * 1000.0 * self._supply_dt), read in that order.
    const double w_per_kw = as_number(mod("_W_PER_KW"));
    const double rho_cp = as_number(mod("_RHO_CP"));
    const double supply_dt = number_attr(self, "_supply_dt");
    const double q_supply = pk::vav_supply_flow(peak, supply_dt, rho_cp, w_per_kw);
    const double p_fan_full = q_supply * number_attr(self, "_vav_sfp") / 1000.0;
    const double fan_min = number_attr(self, "_fan_min");
    const double pump_w_kw = number_attr(self, "_pump_w_kw");
    const std::size_t n = s.cool.size();
    // The heating series is read hour by hour alongside the cooling series.
    if (n > 0) heat_at(s, std::min(n - 1, s.heat.size()));  // the first hour it lacks, if any
    pk::FanPump totals;
    {
        ReleasedGil gil;
        totals = pk::vav_fan_pump(s.cool.data(), s.heat.data(), n, peak, p_fan_full, fan_min, pump_w_kw, gil);
    }
    const double reheat = np_sum(s.heat.data(), static_cast<std::ptrdiff_t>(s.heat.size()));
    nb::object record_cls = mod("SystemComponentEnergy");
    return new_record(record_cls, "vav", totals.fan, totals.pump, reheat, number_attr(self, "_thermal_elec"));
}

nb::object doas(nb::handle self) {
    Series s = hourly_series(self);
    nb::object input = attr_of(self, "_input");
    nb::object area = attr_of(input, "floor_area_m2");
    nb::object occupancy = nb::steal(PyNumber_Multiply(attr_of(input, "occupancy_density").ptr(), area.ptr()));
    if (!occupancy.is_valid()) throw nb::python_error();
    const bool per_person = py_equals(attr_of(input, "fresh_air_unit"), "per_person");
    const double rate = as_number(attr_of(input, "fresh_air_rate"));
    const double flow = rate * as_number(per_person ? occupancy : area);
    const double p_fan_full = finite_got("DOAS fan power (kW)", flow / 3600.0 * number_attr(self, "_doas_sfp") / 1000.0);

    // Imported here: only a DOAS run needs the weather and the schedules.
    nb::object envelope_model = import_from(import_now("pelorand.core.building_envelope"), "EnvelopeModel");
    nb::object load_city = import_from(import_now("pelorand.core.weather_data"), "load_city");
    nb::object env = envelope_model(load_city(attr_of(input, "city")));
    nb::object schedule = attr_of(input, "schedule_template");

    const double pump_w_kw = number_attr(self, "_pump_w_kw");
    const std::size_t n = s.cool.size();
    // The envelope service's own model: its schedule is read here without
    // the Python call. Nothing in this loop runs Python code but the signal
    // handlers, so the lookup of each hour finds the same operation until
    // they have run; then the table or the operation may have changed.
    auto own_operation = [&] {
        return envelope::is_own_envelope_operation(attr_of(env, "internal_loads"), "internal_loads");
    };
    std::optional<envelope::OwnSchedule> own_schedule;
    if (n > 0 && envelope::is_plain_envelope_model(env) && own_operation()) own_schedule.emplace(schedule);
    double fan = 0.0, pump = 0.0;
    SignalPoll poll;
    for (std::size_t h = 0; h < n; ++h) {
        if (poll.check() && own_schedule) {
            if (own_operation()) {
                own_schedule->python_ran();
            } else {
                own_schedule.reset();
            }
        }
        const double lighting_w_m2 =
            own_schedule ? own_schedule->lighting(h, as_number)
                         : as_number(item(attr_of(env, "internal_loads")(schedule, nb::int_(h)), "lighting"));
        const double f = lighting_w_m2 / 10.0;
        if (f > 0.0) fan += p_fan_full;  // occupied: the fan runs at full design flow
        pump += pk::pump_kwh(pk::active_load(heat_at(s, h), s.cool.data()[h]), pump_w_kw);
    }
    nb::object record_cls = mod("SystemComponentEnergy");
    const double thermal = number_attr(self, "_thermal_elec");
    return new_record(record_cls, "doas", fan, pump, 0.0, thermal, attr_of(self, "_hr_eff"));
}

nb::dict system_annual_energy(nb::handle design_input, nb::handle hourly_loads, nb::handle thermal_elec_kwh) {
    nb::object model = mod("HVACSystemEnergyModel")(design_input, hourly_loads, nb::float_(py_float(thermal_elec_kwh)));
    return nb::borrow<nb::dict>(attr_of(attr_of(model, "run")(), "to_dict")());
}

}  // namespace

PELORAND_MODULE(pentraw, m) {
    install_error_translator();
    g_module.bind(m);

    import_into(m, "dataclasses", {"dataclass"});
    import_into(m, "typing", {"Any"});
    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models", {"BuildingHVACInput"});
    set_all(m, {"HVACSystemEnergyModel", "SystemComponentEnergy"});
    m.attr("_RHO_CP") = 1.206;
    m.attr("_W_PER_KW") = 1000.0;
    m.attr("SystemComponentEnergy") = make_record_class(m);

    auto cls = bind_class<HVACSystemEnergyModel>(m, "HVACSystemEnergyModel", nb::dynamic_attr(),
                                                 nb::is_weak_referenceable(),
                                                 "Annual fan, pump and reheat energy of a VAV or DOAS system.");
    cls.def("__init__", &init, "design_input"_a.none(), "hourly_loads"_a.none(), "thermal_elec_kwh"_a.none());
    instance_state(cls);
    cls.def("run", &run, "The SystemComponentEnergy of the input's system type ('vav' or 'doas').");
    cls.def("_vav", &vav);
    cls.def("_doas", &doas);

    m.def("system_annual_energy", &system_annual_energy, "design_input"_a.none(), "hourly_loads"_a.none(),
          "thermal_elec_kwh"_a.none(), "HVACSystemEnergyModel(...).run().to_dict().");
}
