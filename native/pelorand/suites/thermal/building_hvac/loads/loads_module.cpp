// pelorand.suites.thermal.building_hvac.loads: design-day and full-year
// building loads from a building input and the weather year of its city.
//
// BuildingLoads mostly orchestrates outside Python services (weather, the
// envelope's Crank-Nicolson step, schedules, solar geometry, psychrometrics,
// ventilation rates). Every service is fetched from the module namespace at
// call time and every method is reached through `self`, so monkeypatches,
// spies and subclasses see the same calls a plain Python module would make.
// The hourly arithmetic (superposition, load synthesis, deadband, totals)
// runs in the kernels of loads_kernels.hpp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "common/building/building_services.hpp"
#include "common/building/envelope_service.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/numpy_compat.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/building/psychrometric_kernels.hpp"
#include "common/pyobjects.hpp"
#include "common/run_buffers.hpp"
#include "loads_kernels.hpp"
#include "loads_services.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace lk = pelorand::loads;

namespace {

constexpr const char* kSolarModule = "pelorand.suites.thermal.building_hvac.solar";

// Instances keep their state in their __dict__ (_input, _weather, _env), so
// Python code and subclasses can read and set it like any attribute.
//
// A series read while services are called (weather, schedules, solar,
// psychrometrics, replaced methods) is read from a copy taken before the first
// call: Python code can resize a NumPy array in place and free its buffer.
struct BuildingLoads {};

ModuleNamespace g_module;

// ------------------------------------------------------------ small helpers

nb::object mod(const char* name) { return g_module.get(name); }

bool is_native(const nb::object& fn, const char* name) { return is_own_operation(g_module, fn, name); }

// The length of np.zeros(n). Anything but a non-negative int goes through
// NumPy itself, so its errors (type, negative size, memory) are NumPy's own.
std::size_t array_length(nb::handle n_obj) {
    if (PyLong_CheckExact(n_obj.ptr())) {
        const Py_ssize_t n = PyLong_AsSsize_t(n_obj.ptr());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (PyErr_Occurred()) PyErr_Clear();
    }
    nb::object probe = numpy().attr("zeros")(n_obj);
    return length_of(probe);
}

// seq[start:stop] with the bounds computed from a day index as Python would.
nb::object day_slice(nb::handle series, nb::handle day) {
    nb::object start = nb::steal(PyNumber_Multiply(day.ptr(), nb::int_(24).ptr()));
    if (!start.is_valid()) throw nb::python_error();
    nb::object stop = nb::steal(PyNumber_Add(start.ptr(), nb::int_(24).ptr()));
    if (!stop.is_valid()) throw nb::python_error();
    nb::object slice = nb::steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
    if (!slice.is_valid()) throw nb::python_error();
    return item(series, slice);
}

// The first non-finite value among the load components of a calculation, in
// the order they are computed. It is reported once the calculation has taken
// all of its own steps (whose errors come first): a NaN input (a window area
// set by model_copy, which does not validate) must not come back as a load.
class NonFinite {
public:
    // Notes the first non-finite value of values, named "<what> at hour <h>".
    void scan(const std::string& what, const double* values, std::size_t n) {
        if (found_) return;
        for (std::size_t k = 0; k < n; ++k) {
            if (!std::isfinite(values[k])) {
                found_ = true;
                name_ = what + " at hour " + std::to_string(k);
                value_ = values[k];
                return;
            }
        }
    }
    void scan(const std::string& what, double value) {
        if (!found_ && !std::isfinite(value)) {
            found_ = true;
            name_ = what;
            value_ = value;
        }
    }
    // ValueError "<name> must be finite, got <value>" for what was found.
    void raise_if_found() const {
        if (found_) finite_got(name_, value_);
    }

private:
    bool found_ = false;
    std::string name_;
    double value_ = 0.0;
};

// Names of the terms of a net load, as the finite check reports them.
struct NetTermNames {
    std::string envelope, solar, internal, ventilation;
};

// (-envelope) + solar + internal + ventilation, added term by term as Python
// adds them: each term is converted and added before the next is converted
// (a conversion can run Python code that resizes another term). Series of
// unequal length go through NumPy, so its broadcasting rules (and errors)
// apply.
nb::object net_of(nb::handle envelope, nb::handle solar, nb::handle internal, nb::handle ventilation,
                  const NetTermNames& names, NonFinite& check) {
    std::vector<double> acc;
    nb::object total;  // the NumPy sum, once the shapes differ
    {
        Float64View e(envelope);
        if (e.ndim() == 1) {
            acc.resize(e.size());
            for (std::size_t k = 0; k < acc.size(); ++k) acc[k] = -e.data()[k];
            check.scan(names.envelope, acc.data(), acc.size());  // as a gain, like the design-day breakdown
        } else {
            check.scan(names.envelope, e.data(), e.size());
            total = numpy().attr("negative")(e.array());
        }
    }
    const std::pair<nb::handle, const std::string*> terms[] = {
        {solar, &names.solar}, {internal, &names.internal}, {ventilation, &names.ventilation}};
    for (const auto& [term, name] : terms) {
        Float64View t(term);
        check.scan(*name, t.data(), t.size());
        if (!total.is_valid() && t.ndim() == 1 && t.size() == acc.size()) {
            for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += t.data()[k];
            continue;
        }
        nb::object np = numpy();
        if (!total.is_valid()) total = as_array(std::move(acc));
        total = np.attr("add")(total, t.array());
    }
    return total.is_valid() ? total : as_array(std::move(acc));
}

nb::object negated(nb::handle values) {
    Float64View v(values);
    std::vector<double> out(v.size());
    for (std::size_t k = 0; k < v.size(); ++k) out[k] = -v.data()[k];
    return as_array(std::move(out));
}

// --------------------------------------------------------- module functions

// The psychrometric services of the humidity ratio, looked up once for a
// calculation. The compiled services found under their names run here
// directly; any other object is called.
struct HumidityServices {
    nb::object saturated_vapor_pressure = mod("saturated_vapor_pressure");
    nb::object mixing_ratio = mod("mixing_ratio");
    bool svp_native = is_psychrometric_operation(saturated_vapor_pressure, "saturated_vapor_pressure");
    bool mixing_native = is_psychrometric_operation(mixing_ratio, "mixing_ratio");

    bool compiled() const { return svp_native && mixing_native; }

    // Humidity ratio from temperature (°C) and relative humidity (%).
    double w(double t_db, double rh_pct) const {
        const double p_ws = svp_native ? psychro::saturated_vapor_pressure(t_db)
                                       : as_number(saturated_vapor_pressure(nb::float_(t_db)));
        const double p_w = (rh_pct / 100.0) * p_ws;
        if (mixing_native) return psychro::mixing_ratio(p_w);
        return py_float(mixing_ratio(nb::float_(p_w)));
    }
};

double w_from_rh(nb::handle t_db, nb::handle rh_pct) {
    const double t = py_float(t_db);
    const double rh = py_float(rh_pct);
    return HumidityServices().w(t, rh);
}

nb::object to_core_construction(nb::handle c) {
    nb::object name = attr_of(c, "name");
    nb::list layers;
    for (nb::handle layer : attr_of(c, "layers")) {
        // Layer(thickness, k, rho, cp): the class, then the four fields, in order.
        nb::object layer_cls = mod("Layer");
        nb::object thickness = attr_of(layer, "thickness_m");
        nb::object k = attr_of(layer, "k_w_mk");
        nb::object rho = attr_of(layer, "rho_kg_m3");
        nb::object cp = attr_of(layer, "cp_j_kgk");
        layers.append(layer_cls(thickness, k, rho, cp));
    }
    return mod("Construction")("name"_a = name, "layers"_a = layers);
}

nb::object run_loads(nb::handle design_input) { return attr_of(mod("BuildingLoads")(design_input), "run")(); }

// ------------------------------------------------------------ construction

void init(nb::handle self, nb::handle design_input) {
    set_attr(self, "_input", design_input);
    // load_city(city, climate_scenario=...): the arguments in the order Python reads them.
    nb::object load_city = mod("load_city");
    nb::object city = attr_of(design_input, "city");
    nb::object scenario = attr_of(design_input, "climate_scenario");
    nb::object weather = load_city(city, "climate_scenario"_a = scenario);
    set_attr(self, "_weather", weather);
    set_attr(self, "_env", mod("EnvelopeModel")(weather));
}

// ------------------------------------------------------ envelope conduction

nb::object ctf_flux(nb::handle y_series, nb::handle z_series, nb::handle t_ext, nb::handle t_int) {
    const double ti = as_number(t_int);  // before the series: a conversion may run Python code
    // Converting z or t can run Python code (an element's __float__) that
    // resizes y: the first two are copied, the last is read at once.
    const std::vector<double> y = float64_values(y_series);
    const std::vector<double> z = float64_values(z_series);
    Float64View t(t_ext);
    return as_array(lk::ctf_flux(y.data(), y.size(), z.data(), z.size(), t.data(), t.size(), ti));
}

nb::object response_series(nb::handle self, nb::handle construction, nb::handle n_terms_obj) {
    nb::object env = attr_of(self, "_env");
    // Plain locals, not a structured binding: the step lambda below captures
    // them, and C++17 lets a lambda capture variables only.
    nb::object nodes_per_layer, nodes;
    std::tie(nodes_per_layer, nodes) = unpack_pair(attr_of(env, "_discretize")(construction));
    // n_terms + 1 hours, sized as np.zeros would size them.
    nb::object n_hours_obj = nb::steal(PyNumber_Add(n_terms_obj.ptr(), nb::int_(1).ptr()));
    if (!n_hours_obj.is_valid()) throw nb::python_error();
    const std::size_t n_hours = array_length(n_hours_obj);
    const std::size_t n_steps = n_hours * lk::kStepsPerHour;

    nb::object advance = attr_of(env, "_advance_cn");
    nb::object np = numpy();
    nb::object zeros = np.attr("zeros");
    const nb::object zero = nb::float_(0.0), one = nb::float_(1.0), dt = nb::float_(lk::kStepSeconds);
    // The envelope service's own step runs here without the Python call, on
    // one operator for the whole run: the service would build it from the
    // same construction, grid and sub-step at every call, and no Python code
    // runs between the steps. Built at the first step, where the service
    // would first check its arguments.
    const bool native_step = envelope::is_own_envelope_operation(advance, "_advance_cn");
    std::optional<envelope::CnOperator> step_operator;
    std::vector<double> work;

    // Interior-surface flux sampled after the first sub-step of each hour,
    // from a zero field, with the two air temperatures the callback gives.
    auto run = [&](auto air_temperatures) {
        std::vector<double> series(n_hours, 0.0);
        nb::object t = zeros(nodes);
        if (native_step && n_steps > 0) {
            if (!step_operator) {
                envelope::check_state_array(t, nodes, np.attr("ndarray"), np.attr("float64"));
                step_operator = envelope::cn_operator(
                    envelope::checked_grid(construction, nodes_per_layer, length_of(t)), lk::kStepSeconds);
            }
            std::vector<double> state(step_operator->nodes(), 0.0);
            for (std::size_t step = 0; step < n_steps; ++step) {
                const std::size_t hour = step / lk::kStepsPerHour;
                auto [t_int, t_ext] = air_temperatures(hour);
                const double flux = step_operator->step(state.data(), as_number(t_int), as_number(t_ext), work);
                if (step % lk::kStepsPerHour == 0) series[hour] = flux;
            }
            return series;
        }
        for (std::size_t step = 0; step < n_steps; ++step) {
            const std::size_t hour = step / lk::kStepsPerHour;
            auto [t_int, t_ext] = air_temperatures(hour);
            nb::object flux = advance(construction, nodes_per_layer, nodes, t, t_int, t_ext, dt);
            if (step % lk::kStepsPerHour == 0) series[hour] = py_float(flux);
        }
        return series;
    };
    // Y: a one-hour outdoor pulse of 1 K; Z: the interior held at 1 K.
    std::vector<double> y = run([&](std::size_t hour) { return std::make_pair(zero, hour == 0 ? one : zero); });
    std::vector<double> z = run([&](std::size_t) { return std::make_pair(one, zero); });

    // Closing both series on U makes the superposition exact in steady state.
    const double u = as_number(attr_of(construction, "u_value")());
    // n_terms = -1 leaves no term to close (y[-1] of an empty array).
    if (n_hours == 0) raise_index_error("index -1 is out of bounds for axis 0 with size 0");
    lk::close_series(y, -u);
    lk::close_series(z, u);
    return nb::make_tuple(as_array(std::move(y)), as_array(std::move(z)));
}

nb::object envelope_flux(nb::handle self, nb::handle t_ext, nb::handle t_int) {
    const std::vector<double> t = float64_values(t_ext);
    const std::size_t n = t.size();
    const double ti = as_number(t_int);
    std::vector<double> q(n, 0.0);
    nb::object input = attr_of(self, "_input");

    auto add_opaque = [&](nb::handle element_obj) {
        nb::object c = mod("_to_core_construction")(element_obj);
        auto [y, z] = unpack_pair(attr_of(self, "_response_series")(c));
        nb::object flux_obj = attr_of(self, "_ctf_flux")(y, z, t_ext, t_int);
        const double area = as_number(attr_of(element_obj, "area"));
        Float64View flux(flux_obj);  // read at once, no Python code in between
        if (flux.ndim() == 1 && flux.size() == n) {
            for (std::size_t k = 0; k < n; ++k) q[k] += flux.data()[k] * area;
            return;
        }
        // Any other shape follows NumPy's broadcasting of q += flux * area.
        nb::object np = numpy();
        nb::object acc = as_array(std::vector<double>(q));
        np.attr("add")(acc, np.attr("multiply")(flux.array(), area), "out"_a = acc);
        Float64View sum(acc);
        std::copy(sum.data(), sum.data() + n, q.begin());
    };

    for (nb::handle wall : attr_of(input, "walls")) add_opaque(wall);
    for (nb::handle win : attr_of(input, "windows")) {
        const double u = as_number(attr_of(win, "u_value"));
        const double area = as_number(attr_of(win, "area"));
        for (std::size_t k = 0; k < n; ++k) q[k] += u * (ti - t[k]) * area;
    }
    add_opaque(attr_of(input, "roof"));

    // The ground floor is steady state against the packaged ground temperature.
    nb::object floor = attr_of(input, "floor");
    nb::object floor_c = mod("_to_core_construction")(floor);
    const double u_floor = as_number(attr_of(floor_c, "u_value")());
    const double t_ground = as_number(mod("_T_GROUND"));
    const double floor_area = as_number(attr_of(floor, "area"));
    const double floor_loss = u_floor * (ti - t_ground) * floor_area;
    for (std::size_t k = 0; k < n; ++k) q[k] += floor_loss;
    return as_array(std::move(q));
}

// ------------------------------------------------------------ solar gains

struct SolarServices {
    nb::object module, shgc_corrected, solar_position, tilted_irradiance;
};

// Imported at each call: the solar module is only needed by the solar gains.
SolarServices import_solar() {
    nb::object module = import_now(kSolarModule);
    nb::object shgc_corrected = import_from(module, "shgc_corrected");
    nb::object solar_position = import_from(module, "solar_position");
    nb::object tilted_irradiance = import_from(module, "tilted_irradiance");
    return {module, shgc_corrected, solar_position, tilted_irradiance};
}

struct WindowState {
    nb::object orientation, tilt_deg, shgc;
    double area;
};

std::vector<WindowState> windows_of(nb::handle self) {
    std::vector<WindowState> out;
    for (nb::handle win : attr_of(attr_of(self, "_input"), "windows")) {
        out.push_back({attr_of(win, "orientation"), attr_of(win, "tilt_deg"), attr_of(win, "shgc"),
                       as_number(attr_of(win, "area"))});
    }
    return out;
}

// The windows converted for the compiled solar services' C++ bodies, when the
// three functions imported are those services and every window holds plain
// values (whose conversion runs no Python code); nothing otherwise, and every
// window-hour then calls the functions found.
std::optional<std::vector<lk::WindowPlane>> compiled_solar(const SolarServices& solar,
                                                           const std::vector<WindowState>& windows) {
    if (!is_operation_of(solar.module, solar.tilted_irradiance, "tilted_irradiance") ||
        !is_operation_of(solar.module, solar.solar_position, "solar_position") ||
        !is_operation_of(solar.module, solar.shgc_corrected, "shgc_corrected")) {
        return std::nullopt;
    }
    PyObject* table = PyObject_GetAttr(solar.module.ptr(), interned("ORIENTATION_AZIMUTH_DEG").ptr());
    if (!table) {
        // The calls themselves will meet the missing table, if a window needs it.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    nb::object compass = nb::steal(table);
    std::vector<lk::WindowPlane> planes;
    for (const WindowState& win : windows) {
        lk::WindowPlane plane{};
        plane.area = win.area;
        if (!plain_orientation(win.orientation, compass, plane.orientation) || !plain_double(win.tilt_deg, plane.tilt) ||
            !plain_double(win.shgc, plane.shgc)) {
            return std::nullopt;
        }
        planes.push_back(std::move(plane));
    }
    return planes;
}

nb::object latitude(nb::handle self) {
    return attr_of(attr_of(attr_of(self, "_weather"), "climate_zones"), "get")("lat", 39.9);
}

// Solar gain of every window in one hour, added in window order to acc.
double add_hour_gain(const SolarServices& solar, const std::vector<WindowState>& windows, nb::handle lat,
                     nb::handle day, nb::handle hour, double ghi, double acc) {
    nb::object zero = nb::float_(0.0);
    nb::object ghi_obj = nb::float_(ghi);
    for (const WindowState& win : windows) {
        nb::object it = solar.tilted_irradiance(lat, day, hour, win.orientation, win.tilt_deg, ghi_obj);
        if (py_compare(it, zero, Py_LE)) continue;
        auto position = unpack_pair(solar.solar_position(lat, day, hour));
        const double theta = 90.0 - as_number(position.first);
        const double eff_shgc = as_number(solar.shgc_corrected(win.shgc, nb::float_(theta)));
        acc += win.area * eff_shgc * as_number(it);
    }
    return acc;
}

nb::object solar_flux(nb::handle self, nb::handle day, nb::handle cooling) {
    SolarServices solar = import_solar();
    py_truth(cooling);  // taken as a truth value; the gain is the same for both cases
    nb::object lat = latitude(self);
    nb::object ghi_day = day_slice(attr_of(attr_of(self, "_weather"), "solar_series")(), day);
    std::vector<double> q(24, 0.0);
    std::vector<WindowState> windows = windows_of(self);
    if (!windows.empty()) {
        const std::vector<double> ghi = float64_values(ghi_day);
        const double lat_value = py_float(lat);
        double day_value = 0.0;
        if (plain_double(day, day_value)) {
            if (auto planes = compiled_solar(solar, windows)) {
                return as_array(lk::design_day_solar_gain(lat_value, day_value, ghi.data(), ghi.size(), *planes));
            }
        }
        nb::object lat_f = nb::float_(lat_value);
        for (std::size_t k = 0; k < windows.size(); ++k) {
            // Window by window, then hour by hour, as the year path adds them.
            std::vector<WindowState> one{windows[k]};
            for (long h = 0; h < 24; ++h) {
                q[h] = add_hour_gain(solar, one, lat_f, day, nb::int_(h), element(ghi.data(), ghi.size(), h), q[h]);
            }
        }
    }
    return as_array(std::move(q));
}

nb::object solar_flux_year(nb::handle self) {
    SolarServices solar = import_solar();
    nb::object lat = latitude(self);
    const std::vector<double> ghi = float64_values(attr_of(attr_of(self, "_weather"), "solar_series")());
    const std::size_t n = ghi.size();
    std::vector<double> q(n, 0.0);
    std::vector<WindowState> windows = windows_of(self);
    if (!windows.empty() && n > 0) {
        const double lat_value = py_float(lat);
        if (auto planes = compiled_solar(solar, windows)) {
            {
                ReleasedGil gil;
                q = lk::year_solar_gain(lat_value, ghi.data(), n, *planes, gil);
            }
            return as_array(std::move(q));
        }
        nb::object lat_f = nb::float_(lat_value);
        std::vector<nb::object> hours;
        for (long h = 0; h < 24; ++h) hours.push_back(nb::int_(h));
        nb::object day;
        for (std::size_t k = 0; k < n; ++k) {
            if (k % 24 == 0) day = nb::int_(static_cast<long>(k / 24));
            q[k] = add_hour_gain(solar, windows, lat_f, day, hours[k % 24], ghi[k], q[k]);
        }
    }
    return as_array(std::move(q));
}

// ------------------------------------------------------- internal gains

// The hour's schedule fraction: the schedule's lighting density over 10 W/m².
struct Schedule {
    nb::object internal_loads, template_name;
    // The envelope service's own internal_loads: its schedule is read here
    // without the Python call.
    std::optional<envelope::OwnSchedule> own;
    explicit Schedule(nb::handle self)
        : internal_loads(attr_of(attr_of(self, "_env"), "internal_loads")),
          template_name(attr_of(attr_of(self, "_input"), "schedule_template")) {
        if (envelope::is_own_envelope_operation(internal_loads, "internal_loads")) own.emplace(template_name);
    }
    // The "lighting" entry of the hour, converted by as_float.
    double lighting(std::size_t hour, double (*as_float)(nb::handle)) {
        if (own) return own->lighting(hour, as_float);
        return as_float(item(internal_loads(template_name, nb::int_(static_cast<long>(hour))), "lighting"));
    }
    // Python code ran between two hours: the schedules may have changed.
    void python_ran() {
        if (own) own->python_ran();
    }
};

nb::object internal_flux(nb::handle self, nb::handle n_hours) {
    nb::object input = attr_of(self, "_input");
    const double area = as_number(attr_of(input, "floor_area_m2"));
    const std::size_t n = array_length(n_hours);
    std::vector<double> q(n, 0.0);
    if (n > 0) {
        Schedule schedule(self);
        const double lpd = as_number(attr_of(input, "lighting_power_density"));
        const double epd = as_number(attr_of(input, "equipment_power_density"));
        const double occupancy = as_number(attr_of(input, "occupancy_density"));
        for (std::size_t h = 0; h < n; ++h) {
            const double f = schedule.lighting(h, as_number) / 10.0;
            const double lighting = lpd * area * f;
            const double equipment = epd * area * f;
            const double people = occupancy * area * 75.0 * f;
            q[h] = lighting + equipment + people;
        }
    }
    return as_array(std::move(q));
}

// ------------------------------------------------------------ ventilation

nb::object building_category(nb::handle self) {
    nb::object building_type = attr_of(attr_of(self, "_input"), "building_type");
    return attr_of(mod("BUILDING_TO_VENTILATION_CATEGORY"), "get")(building_type, "office");
}

// The input's own occupancy category when it names one, else the building type's.
nb::object category_of(nb::handle self) {
    nb::object own = attr_of(attr_of(self, "_input"), "occupancy_category");
    if (py_truth(own)) return own;
    return attr_of(self, "_building_category")();
}

nb::object design_ventilation_flow(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object area_obj = attr_of(input, "floor_area_m2");
    const double area = as_number(area_obj);
    if (py_equals(attr_of(input, "ventilation_standard"), "ashrae_62_1")) {
        const double people = as_number(attr_of(input, "occupancy_density")) * area;
        nb::object category = category_of(self);
        nb::object req = mod("breathing_zone_outdoor_air")(category, nb::float_(people), area_obj);
        return nb::float_(py_float(item(req, "breathing_zone_flow_m3_h")));
    }
    const double rate = as_number(attr_of(input, "fresh_air_rate"));
    if (py_equals(attr_of(input, "fresh_air_unit"), "per_person")) {
        return nb::float_(rate * as_number(attr_of(input, "occupancy_density")) * area);
    }
    return nb::float_(rate * area);
}

nb::object dcv_flow_series(nb::handle self, nb::handle n_hours) {
    nb::object input = attr_of(self, "_input");
    const double area = as_number(attr_of(input, "floor_area_m2"));
    const double design_people = as_number(attr_of(input, "occupancy_density")) * area;
    nb::object rp;
    double ra;
    if (py_equals(attr_of(input, "ventilation_standard"), "ashrae_62_1")) {
        nb::object rates = mod("load_ventilation_standard")(category_of(self));
        rp = item(rates, "rp_l_s_person");
        ra = as_number(item(rates, "ra_l_s_m2"));
    } else {
        const double rate = as_number(attr_of(input, "fresh_air_rate"));
        nb::object unit = attr_of(input, "fresh_air_unit");
        rp = nb::float_(py_equals(unit, "per_person") ? rate / 3.6 : 0.0);
        ra = py_equals(unit, "per_area") ? rate / 3.6 : 0.0;
    }
    const std::size_t n = array_length(n_hours);
    std::vector<double> flow(n, 0.0);
    if (n > 0) {
        Schedule schedule(self);
        nb::object people_term_of = mod("dcv_people_term_l_s");
        nb::object design = nb::float_(design_people);
        for (std::size_t h = 0; h < n; ++h) {
            const double f = schedule.lighting(h, py_float) / 10.0;
            const double people_term = as_number(people_term_of(nb::float_(design_people * f), design, rp));
            schedule.python_ran();
            flow[h] = (people_term + ra * area) * 3.6;
        }
    }
    return as_array(std::move(flow));
}

nb::object ventilation_flow_series(nb::handle self, nb::handle n_hours, nb::handle dcv) {
    if (py_truth(dcv)) return attr_of(self, "_dcv_flow_series")(n_hours);
    nb::object design = attr_of(self, "_design_ventilation_flow_m3_h")();
    return numpy().attr("full")(n_hours, design);
}

nb::object ventilation_flux(nb::handle self, nb::handle t_ext, nb::handle rh, nb::handle t_int,
                            nb::handle flow_m3_h) {
    (void)self;
    // Air mass flow (kg/s) with the flow's own arithmetic: an array divides
    // element by element, anything else fails as it would in Python.
    nb::object per_second = nb::steal(PyNumber_TrueDivide(flow_m3_h.ptr(), nb::float_(3600.0).ptr()));
    if (!per_second.is_valid()) throw nb::python_error();
    nb::object mdot_obj = nb::steal(PyNumber_Multiply(per_second.ptr(), mod("_RHO_AIR").ptr()));
    if (!mdot_obj.is_valid()) throw nb::python_error();
    const double ti = py_float(t_int);

    nb::object w_fn = mod("_w_from_rh");
    nb::object enthalpy = mod("enthalpy");
    const bool w_native = is_native(w_fn, "_w_from_rh");
    std::optional<HumidityServices> humidity;
    if (w_native) humidity.emplace();
    const bool enthalpy_native = is_psychrometric_operation(enthalpy, "enthalpy");
    auto w_of = [&](double t, nb::handle rh_value) -> nb::object {
        if (w_native) return nb::float_(humidity->w(t, py_float(rh_value)));
        return w_fn(nb::float_(t), rh_value);
    };
    auto h_of = [&](double t, nb::handle w) {
        if (enthalpy_native) return enthalpy_of(t, w);
        return as_number(enthalpy(nb::float_(t), w));
    };

    // Indoor air at the setpoint and the packaged indoor humidity.
    const std::vector<double> t = float64_values(t_ext), r = float64_values(rh), mdot = float64_values(mdot_obj);
    const double h_in = h_of(ti, w_of(ti, mod("_RH_IN")));
    const std::size_t n = t.size();
    if (w_native && humidity->compiled() && enthalpy_native) {
        // Only the compiled services: no Python code runs in the loop.
        std::vector<double> q;
        {
            ReleasedGil gil;
            q = lk::ventilation_load(t.data(), n, r.data(), r.size(), mdot.data(), mdot.size(), h_in, gil);
        }
        return as_array(std::move(q));
    }
    std::vector<double> q(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        nb::object w_out = w_of(t[k], nb::float_(element(r.data(), r.size(), k)));
        const double h_out = h_of(t[k], w_out);
        q[k] = element(mdot.data(), mdot.size(), k) * (h_out - h_in) * 1000.0;
    }
    return as_array(std::move(q));
}

// Annual kWh of the positive part of a flux series (of its negative when negate).
double positive_part_kwh(nb::handle q, bool negate) {
    Float64View v(q);
    return lk::positive_part_kwh(v.data(), v.size(), negate);
}

nb::object ventilation_annual_kwh(nb::handle self, nb::handle dcv) {
    nb::object weather = attr_of(self, "_weather");
    nb::object t_ext = attr_of(weather, "temperature_series")();
    nb::object rh = attr_of(weather, "humidity_series")();
    nb::object flow = attr_of(self, "_ventilation_flow_series")(length_of(t_ext), dcv);
    nb::object flux = attr_of(self, "_ventilation_flux");
    nb::object q_cool = flux(t_ext, rh, mod("_T_COOL"), flow);
    nb::object q_heat = flux(t_ext, rh, mod("_T_HEAT"), flow);
    // Each sum reads its series at once: the second call or conversion can run
    // Python code that resizes the first series.
    const double cool_kwh = positive_part_kwh(q_cool, false);
    const double heat_kwh = positive_part_kwh(q_heat, true);
    return nb::float_(cool_kwh + heat_kwh);
}

nb::dict dcv_ventilation_savings(nb::handle self) {
    nb::object annual = attr_of(self, "_ventilation_annual_kwh");
    const double fixed = as_number(annual(false));
    const double dcv = as_number(annual(true));
    const double reduction = fixed - dcv;
    nb::dict out;
    out["fixed_ventilation_kwh"] = nb::float_(fixed);
    out["dcv_ventilation_kwh"] = nb::float_(dcv);
    out["reduction_kwh"] = nb::float_(reduction);
    out["reduction_pct"] = nb::float_(fixed > 0.0 ? reduction / fixed * 100.0 : 0.0);
    out["dcv_enabled"] = attr_of(attr_of(self, "_input"), "dcv_enabled");
    return out;
}

// ------------------------------------------------- compliance and comfort

nb::dict ventilation_compliance(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object area_obj = attr_of(input, "floor_area_m2");
    const double density = as_number(attr_of(input, "occupancy_density"));
    const double people = density * as_number(area_obj);
    nb::object category = category_of(self);
    nb::object req;
    try {
        req = mod("breathing_zone_outdoor_air")(category, nb::float_(people), area_obj);
    } catch (nb::python_error& e) {
        // A category the 62.1 tables do not list has no requirement to meet.
        if (!e.matches(PyExc_KeyError)) throw;
        nb::dict verdict;
        verdict["standard"] = attr_of(input, "ventilation_standard");
        verdict["compliant"] = true;
        verdict["note"] = "no ASHRAE 62.1 category for '" + py_str(category) + "'";
        return verdict;
    }
    nb::object provided = attr_of(self, "_design_ventilation_flow_m3_h")();
    nb::object required = item(req, "breathing_zone_flow_m3_h");
    double margin = 0.0;
    if (py_truth(required)) {
        const double provided_value = as_number(provided);
        margin = (provided_value / as_number(required) - 1.0) * 100.0;
    }
    const bool compliant = py_compare(provided, required, Py_GE);
    nb::dict out;
    out["standard"] = attr_of(input, "ventilation_standard");
    out["occupancy_category"] = item(req, "occupancy_category");
    out["people"] = nb::float_(people);
    out["people_term_l_s"] = item(req, "people_term_l_s");
    out["area_term_l_s"] = item(req, "area_term_l_s");
    out["required_m3_h"] = required;
    out["provided_m3_h"] = nb::float_(as_number(provided));
    out["margin_pct"] = nb::float_(margin);
    out["compliant"] = compliant;
    return out;
}

bool in_comfort_band(nb::handle pmv) {
    return py_compare(nb::float_(-0.5), pmv, Py_LE) && py_compare(pmv, nb::float_(0.5), Py_LE);
}

nb::dict thermal_comfort_check(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object rh = nb::float_(as_number(mod("_RH_IN")) / 100.0);
    nb::object v = attr_of(input, "comfort_air_speed");
    nb::object met = attr_of(input, "comfort_met");
    nb::object clo = attr_of(input, "comfort_clo");
    nb::object t_cool = mod("_T_COOL"), t_heat = mod("_T_HEAT");
    nb::object pmv_ppd = mod("pmv_ppd");
    nb::object cool = pmv_ppd(t_cool, t_cool, v, rh, met, clo);
    nb::object heat = pmv_ppd(t_heat, t_heat, v, rh, met, clo);
    const bool within = in_comfort_band(item(cool, "pmv")) && in_comfort_band(item(heat, "pmv"));
    nb::dict out;
    out["model"] = "fanger_pmv";
    out["standard"] = "ashrae_55";
    out["met"] = met;
    out["clo"] = clo;
    out["air_speed_m_s"] = v;
    out["cooling_setpoint_pmv"] = item(cool, "pmv");
    out["cooling_setpoint_ppd"] = item(cool, "ppd");
    out["heating_setpoint_pmv"] = item(heat, "pmv");
    out["heating_setpoint_ppd"] = item(heat, "ppd");
    out["within_ashrae_55"] = within;
    return out;
}

// ------------------------------------------------------------ design days

nb::tuple design_days(nb::handle self) {
    Float64View t(attr_of(attr_of(self, "_weather"), "temperature_series")());
    const std::vector<double> means = lk::daily_means(t.data(), t.size());
    if (means.empty()) raise_value_error("attempt to get argmax of an empty sequence");
    const auto n = static_cast<std::ptrdiff_t>(means.size());
    return nb::make_tuple(nb::int_(static_cast<long>(np_argmax(means.data(), n))),
                          nb::int_(static_cast<long>(np_argmin(means.data(), n))));
}

nb::dict day_loads(nb::handle self, nb::handle day, nb::handle cooling) {
    nb::object weather = attr_of(self, "_weather");
    nb::object t_ext = day_slice(attr_of(weather, "temperature_series")(), day);
    nb::object rh = day_slice(attr_of(weather, "humidity_series")(), day);
    nb::object t_int = mod(py_truth(cooling) ? "_T_COOL" : "_T_HEAT");
    nb::object q_env = attr_of(self, "_envelope_flux")(t_ext, t_int);
    nb::object q_solar = attr_of(self, "_solar_flux")(day, cooling);
    nb::object q_int = attr_of(self, "_internal_flux")();
    // Design days always use the constant design flow, never the DCV one.
    nb::object flow = numpy().attr("full")(24, attr_of(self, "_design_ventilation_flow_m3_h")());
    nb::object q_vent = attr_of(self, "_ventilation_flux")(t_ext, rh, t_int, flow);
    NonFinite unchecked;  // run() checks the components it returns
    nb::object net = net_of(q_env, q_solar, q_int, q_vent, {}, unchecked);
    nb::dict out;
    out["envelope"] = negated(q_env);
    out["solar"] = q_solar;
    out["internal"] = q_int;
    out["ventilation"] = q_vent;
    out["net"] = net;
    return out;
}

// np.max of a series, with NumPy's own error for an empty one.
double series_max(const std::vector<double>& v) {
    if (v.empty()) raise_value_error("zero-size array to reduction operation maximum which has no identity");
    return lk::np_max(v.data(), v.size());
}

nb::dict run(nb::handle self) {
    auto [cool_day, heat_day] = unpack_pair(attr_of(self, "_design_days")());
    nb::object day_loads_of = attr_of(self, "_day_loads");
    nb::object cooling = day_loads_of(cool_day, true);
    nb::object heating = day_loads_of(heat_day, false);
    const std::vector<double> hour_cool = float64_values(item(cooling, "net"));
    const std::vector<double> hour_heat = float64_values(item(heating, "net"));
    const double peak_cooling = series_max(hour_cool);
    if (hour_heat.empty()) raise_value_error("zero-size array to reduction operation minimum which has no identity");
    const double peak_heating = -lk::np_min(hour_heat.data(), hour_heat.size());
    const auto peak_hour = np_argmax(hour_cool.data(), static_cast<std::ptrdiff_t>(hour_cool.size()));

    nb::dict breakdown;
    nb::object at_peak = nb::int_(static_cast<long>(peak_hour));
    for (const char* key : {"envelope", "solar", "internal", "ventilation"}) {
        breakdown[key] = nb::float_(as_number(item(item(cooling, key), at_peak)) / 1000.0);
    }
    std::vector<double> cool_kw(hour_cool.size()), heat_kw(hour_heat.size());
    for (std::size_t k = 0; k < cool_kw.size(); ++k) cool_kw[k] = lk::clip_at_zero(hour_cool.data()[k]) / 1000.0;
    for (std::size_t k = 0; k < heat_kw.size(); ++k) heat_kw[k] = lk::clip_at_zero(-hour_heat.data()[k]) / 1000.0;

    nb::dict out;
    out["peak_cooling_load_kw"] = nb::float_(peak_cooling / 1000.0);
    out["peak_heating_load_kw"] = nb::float_(peak_heating / 1000.0);
    out["hourly_cooling_load"] = float_list(cool_kw);
    out["hourly_heating_load"] = float_list(heat_kw);
    out["load_breakdown"] = breakdown;
    out["cooling_design_day"] = int_of(cool_day);
    out["heating_design_day"] = int_of(heat_day);
    out["ventilation_compliance"] = attr_of(self, "ventilation_compliance")();
    nb::object comfort = nb::none();
    if (py_truth(attr_of(attr_of(self, "_input"), "comfort_check"))) comfort = attr_of(self, "thermal_comfort_check")();
    out["thermal_comfort"] = comfort;

    // The peaks, profiles and breakdown all come from these components.
    NonFinite check;
    const std::pair<nb::handle, const char*> days[] = {{cooling, "cooling"}, {heating, "heating"}};
    const std::pair<const char*, const char*> components[] = {{"envelope", "envelope load"}, {"solar", "solar gain"},
                                                              {"internal", "internal gain"}, {"ventilation", "ventilation load"},
                                                              {"net", "net load"}};
    for (const auto& [loads_of_day, side] : days) {
        for (const auto& [key, label] : components) {
            Float64View series(item(loads_of_day, key));
            check.scan(std::string(label) + " of the " + side + " design day", series.data(), series.size());
        }
    }
    check.raise_if_found();
    return out;
}

// ---------------------------------------------------------------- full year

nb::dict run_hourly(nb::handle self, nb::handle dcv) {
    nb::object use_dcv = dcv.is_none() ? attr_of(attr_of(self, "_input"), "dcv_enabled") : nb::borrow(dcv);
    nb::object weather = attr_of(self, "_weather");
    nb::object t_ext = attr_of(weather, "temperature_series")();
    nb::object rh = attr_of(weather, "humidity_series")();
    nb::object n = nb::int_(static_cast<long>(length_of(t_ext)));

    nb::object solar = attr_of(self, "_solar_flux_year")();
    nb::object internal = attr_of(self, "_internal_flux")("n_hours"_a = n);
    nb::object flow = attr_of(self, "_ventilation_flow_series")(n, "dcv"_a = use_dcv);
    nb::object t_cool = mod("_T_COOL"), t_heat = mod("_T_HEAT");
    nb::object envelope = attr_of(self, "_envelope_flux");
    nb::object q_env_cool = envelope(t_ext, t_cool);
    nb::object q_env_heat = envelope(t_ext, t_heat);
    nb::object ventilation = attr_of(self, "_ventilation_flux");
    nb::object q_vent_cool = ventilation(t_ext, rh, t_cool, flow);
    nb::object q_vent_heat = ventilation(t_ext, rh, t_heat, flow);
    NonFinite check;
    Float64View cooling_net(net_of(q_env_cool, solar, internal, q_vent_cool,
                                   {"envelope load at the cooling setpoint", "solar gain", "internal gain",
                                    "ventilation load at the cooling setpoint"},
                                   check));
    Float64View heating_net(net_of(q_env_heat, solar, internal, q_vent_heat,
                                   {"envelope load at the heating setpoint", "solar gain", "internal gain",
                                    "ventilation load at the heating setpoint"},
                                   check));

    // Read at each call, after the series: the deadband follows the table.
    nb::object eng = mod("_ENG");
    const double t_bal_cool = py_float(item(eng, "cooling_balance_temperature_c"));
    const double t_bal_heat = py_float(item(eng, "heating_balance_temperature_c"));

    const std::vector<double> t = float64_values(t_ext);
    // Deadband loads in kW; series of another length take NumPy's where(),
    // which broadcasts them or fails with its own error.
    auto masked = [&](const Float64View& net, double balance, bool cooling) {
        if (net.ndim() == 1 && net.size() == t.size()) {
            return lk::masked_load_kw(net.data(), t.data(), t.size(), balance, cooling);
        }
        nb::object np = numpy();
        nb::object bal = nb::float_(balance);
        nb::object t_arr = as_array(std::vector<double>(t));
        nb::object mask = cooling ? np.attr("greater_equal")(t_arr, bal) : np.attr("less_equal")(t_arr, bal);
        nb::object load = cooling ? net.array() : np.attr("negative")(net.array());
        nb::object kw = np.attr("divide")(np.attr("where")(mask, np.attr("maximum")(load, 0.0), 0.0), 1000.0);
        Float64View out(kw);
        return std::vector<double>(out.data(), out.data() + out.size());
    };
    const std::vector<double> cool_kw = masked(cooling_net, t_bal_cool, true);
    const std::vector<double> heat_kw = masked(heating_net, t_bal_heat, false);
    const double annual_cool = np_sum(cool_kw);
    const double annual_heat = np_sum(heat_kw);
    const double peak_cool = series_max(cool_kw);
    const double peak_heat = series_max(heat_kw);

    nb::dict out;
    out["hourly_cooling_load_kw"] = float_list(cool_kw);
    out["hourly_heating_load_kw"] = float_list(heat_kw);
    out["annual_cooling_load_kwh"] = nb::float_(annual_cool);
    out["annual_heating_load_kwh"] = nb::float_(annual_heat);
    out["peak_cooling_load_kw"] = nb::float_(peak_cool);
    out["peak_heating_load_kw"] = nb::float_(peak_heat);
    {
        Float64View flow_values(flow);
        check.scan("ventilation flow", flow_values.data(), flow_values.size());
        out["ventilation_flow_m3_h"] = float_list(flow_values);
    }
    // Each series is read at once: converting one can run Python code that
    // resizes the other.
    const double vent_cool_kwh = positive_part_kwh(q_vent_cool, false);
    const double vent_heat_kwh = positive_part_kwh(q_vent_heat, true);
    const double annual_vent = vent_cool_kwh + vent_heat_kwh;
    out["annual_ventilation_load_kwh"] = nb::float_(annual_vent);

    // Finite components can still overflow on the way to the totals.
    check.scan("hourly cooling load", cool_kw.data(), cool_kw.size());
    check.scan("hourly heating load", heat_kw.data(), heat_kw.size());
    check.scan("annual cooling load", annual_cool);
    check.scan("annual heating load", annual_heat);
    check.scan("annual ventilation load", annual_vent);
    check.raise_if_found();
    return out;
}

}  // namespace

PELORAND_MODULE(loads, m) {
    install_error_translator();
    g_module.bind(m);

    // Outside services, fetched from this namespace at every call.
    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.core.building_envelope", {"Construction", "EnvelopeModel", "Layer"});
    import_into(m, "pelorand.core.psychrometrics", {"enthalpy", "mixing_ratio", "pmv_ppd", "saturated_vapor_pressure"});
    import_into(m, "pelorand.core.ventilation",
                {"breathing_zone_outdoor_air", "dcv_people_term_l_s", "load_ventilation_standard"});
    import_into(m, "pelorand.core.weather_data", {"load_city"});
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.building_hvac.models",
                {"BUILDING_TO_VENTILATION_CATEGORY", "BuildingHVACInput", "FloorConstruction", "RoofConstruction",
                 "WallConstruction"});

    set_all(m, {"BuildingLoads", "run_loads"});
    m.attr("_RHO_AIR") = 1.2;
    // The packaged design conditions are read once; a missing key fails the import.
    nb::object eng = attr_of(m, "load_key_values")("hvac_design_conditions");
    m.attr("_ENG") = eng;
    m.attr("_T_COOL") = py_float(item(eng, "indoor_cooling_setpoint_c"));
    m.attr("_T_HEAT") = py_float(item(eng, "indoor_heating_setpoint_c"));
    m.attr("_RH_IN") = py_float(item(eng, "indoor_relative_humidity_pct"));
    m.attr("_T_GROUND") = py_float(item(eng, "ground_temperature_c"));

    // Every argument is any Python object, None included: each is used as the
    // code below uses it (converted, taken as a truth value, passed on), and
    // fails there with Python's own error.
    m.def("_w_from_rh", &w_from_rh, "t_db"_a.none(), "rh_pct"_a.none(),
          "Humidity ratio (kg/kg dry air) of air at t_db °C and rh_pct % relative humidity.");
    m.def("_to_core_construction", &to_core_construction, "c"_a.none(),
          "The envelope model's Construction for a wall, roof or floor construction of the input.");

    auto cls = bind_class<BuildingLoads>(m, "BuildingLoads", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                         "Design-day and full-year heating and cooling loads of a building.");
    cls.def("__init__", &init, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run, "Peak loads, design-day profiles, breakdown and ventilation check (kW).");
    cls.def("run_hourly", &run_hourly, "dcv"_a.none() = nb::none(),
            "Cooling and heating load of every hour of the weather year, with totals and peaks.");
    cls.def("_design_days", &design_days);
    cls.def("_day_loads", &day_loads, "day"_a.none(), "cooling"_a.none());
    cls.def("_envelope_flux", &envelope_flux, "t_ext"_a.none(), "t_int"_a.none());
    cls.def("_response_series", &response_series, "construction"_a.none(), "n_terms"_a.none() = 12);
    cls.def_static("_ctf_flux", &ctf_flux, "y_series"_a.none(), "z_series"_a.none(), "t_ext"_a.none(),
                   "t_int"_a.none());
    cls.def("_solar_flux", &solar_flux, "day"_a.none(), "cooling"_a.none());
    cls.def("_solar_flux_year", &solar_flux_year);
    cls.def("_internal_flux", &internal_flux, "n_hours"_a.none() = 24);
    cls.def("_building_category", &building_category);
    cls.def("_design_ventilation_flow_m3_h", &design_ventilation_flow);
    cls.def("_dcv_flow_series", &dcv_flow_series, "n_hours"_a.none());
    cls.def("_ventilation_flow_series", &ventilation_flow_series, "n_hours"_a.none(), "dcv"_a.none());
    cls.def("ventilation_compliance", &ventilation_compliance,
            "Design outdoor air against the ASHRAE 62.1 breathing-zone requirement.");
    cls.def("_ventilation_annual_kwh", &ventilation_annual_kwh, "dcv"_a.none());
    cls.def("dcv_ventilation_savings", &dcv_ventilation_savings,
            "Annual ventilation load with the fixed design flow and with demand control (kWh).");
    cls.def("thermal_comfort_check", &thermal_comfort_check,
            "PMV/PPD at the cooling and heating setpoints against the ASHRAE 55 band.");
    cls.def("_ventilation_flux", &ventilation_flux, "t_ext"_a.none(), "rh"_a.none(), "t_int"_a.none(),
            "flow_m3_h"_a.none());

    m.def("run_loads", &run_loads, "design_input"_a.none(), "BuildingLoads(design_input).run().");

    nb::dict own;
    own["_w_from_rh"] = m.attr("_w_from_rh");
    register_own_operations(m, own);
}
