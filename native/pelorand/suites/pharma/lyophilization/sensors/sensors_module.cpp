// pelorand.suites.pharma.lyophilization.sensors: synthetic readings of the
// process instruments of a freeze-dryer from a primary-drying result: the
// Pirani gauge (reads high while water vapour fills the chamber), the
// capacitance manometer (true pressure), their ratio, and a wireless product
// probe (first-order lag plus seeded Gaussian noise).
//
// Series functions call the gauge and probe models point by point through the
// module namespace, so replaced models are the ones used; while they are the
// module's own, the C++ models run directly. The vapour fraction and the
// probe's exponentials and noise are NumPy's, as a NumPy user would get them.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/arrays.hpp"
#include "common/asarray.hpp"
#include "common/finite.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"
#include "common/run_buffers.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr double kWaterVapourFactor = 1.3;
constexpr double kCalibrationTemperature = 295.0;  // K
constexpr double kHalfFlux = 5e-5;                 // kg/(m²·s)
constexpr double kPressureFloor = 1e-9;            // Pa
constexpr double kKelvin = 273.16;

ModuleNamespace g_module;

bool is_native(const nb::object& fn, const char* name) { return is_own_operation(g_module, fn, name); }

nb::object numpy_module() { return g_module.get("np"); }

std::string shape_text(nb::handle array) { return py_repr(attr_of(array, "shape")); }

// ------------------------------------------------------------- instruments

double pirani_model(double p_total, double t_gas_c, double x_water, double t_calibration) {
    // The checks fail on NaN too: a NaN reading is never returned.
    if (!(p_total >= 0.0)) raise_value_error("Total pressure must be >= 0 Pa; got " + py_repr(p_total) + ".");
    if (!(x_water >= 0.0 && x_water <= 1.0)) {
        raise_value_error("Water-vapour fraction must be in [0, 1]; got " + py_repr(x_water) + ".");
    }
    const double t_gas_k = t_gas_c + kKelvin;
    if (!(t_gas_k > 0.0)) raise_value_error("Gas temperature must be > 0 K; got " + py_repr(t_gas_k) + " K.");
    if (!(t_calibration > 0.0)) {
        raise_value_error("Calibration temperature must be > 0 K; got " + py_repr(t_calibration) + " K.");
    }
    // An infinite pressure or temperature would be read as an infinite (or
    // zero) pressure.
    finite_sentence("Total pressure", p_total);
    finite_sentence("Gas temperature", t_gas_c, " °C");
    finite_sentence("Calibration temperature", t_calibration, " K");
    const double temp_corr = std::pow(t_calibration / t_gas_k, 0.5);
    const double comp_corr = 1.0 + (as_number(g_module.get("_WATER_VAPOR_FACTOR")) - 1.0) * x_water;
    return p_total * temp_corr * comp_corr;
}

// The arguments are converted on entry, in order.
double pirani_reading(nb::handle p, nb::handle t_gas, nb::handle x_water, nb::handle t_cal) {
    const double p_total = as_number(p);
    const double t_gas_c = as_number(t_gas);
    const double x = as_number(x_water);
    return pirani_model(p_total, t_gas_c, x, as_number(t_cal));
}

double capacitance_reading(nb::handle p_obj) {
    const double p = as_number(p_obj);
    if (!(p >= 0.0)) raise_value_error("Total pressure must be >= 0 Pa; got " + py_repr(p) + ".");
    return finite_sentence("Total pressure", p);
}

// clip(m / (m + m_dot_half), 0, 1) by NumPy (its warnings for 0/0 included).
nb::object water_vapor_fraction(nb::handle rate, nb::handle half_obj) {
    nb::object np = numpy_module();
    nb::object m = as_float64_array(rate);
    nb::object half = nb::float_(as_number(half_obj));
    return np.attr("clip")(np.attr("divide")(m, np.attr("add")(m, half)), 0.0, 1.0);
}

// The Pirani series, point by point over the pairs of p_cm and x_w (private
// copies: a replaced gauge is Python code that may free the caller's arrays).
std::vector<double> pirani_series(const std::vector<double>& p_cm, const std::vector<double>& x_w,
                                  nb::handle t_gas_c, const nb::object* t_calibration) {
    // A flux series of another length would be paired with the wrong
    // pressures (or broadcast from a single value): refuse it up front.
    if (p_cm.size() != x_w.size()) {
        raise_value_error("Sublimation-rate series must have the length of the chamber-pressure series; got " +
                          std::to_string(x_w.size()) + " vs " + std::to_string(p_cm.size()) + ".");
    }
    const std::size_t n = p_cm.size();
    std::vector<double> out(n);
    nb::object gauge = g_module.get("pirani_reading");
    const bool native = is_native(gauge, "pirani_reading");
    const double t_gas = as_number(t_gas_c);
    // Without a calibration argument the gauge's own default applies.
    const double t_cal = t_calibration ? as_number(*t_calibration) : kCalibrationTemperature;
    SignalPoll poll;
    for (std::size_t i = 0; i < n; ++i) {
        if (native) {
            out[i] = pirani_model(p_cm[i], t_gas, x_w[i], t_cal);
        } else if (t_calibration) {
            out[i] = py_float(gauge(nb::float_(p_cm[i]), t_gas_c, nb::float_(x_w[i]), *t_calibration));
        } else {
            out[i] = py_float(gauge(nb::float_(p_cm[i]), t_gas_c, nb::float_(x_w[i])));
        }
        poll();
    }
    return out;
}

std::vector<double> ratio_of(const std::vector<double>& p_pirani, const std::vector<double>& p_cm) {
    const double floor = as_number(g_module.get("_P_MIN"));
    std::vector<double> ratio(p_pirani.size());
    for (std::size_t i = 0; i < ratio.size(); ++i) ratio[i] = p_pirani[i] / py_max2(p_cm[i], floor);
    return ratio;
}

// A series as a one-dimensional float64 array (a scalar or a table is refused).
nb::object series_of(nb::handle result, const char* what) {
    nb::object array = as_float64_array(attr_of(result, what));
    if (nb::cast<long>(attr_of(array, "ndim")) != 1) {
        raise_value_error(std::string(what) + " must be one-dimensional; got shape " + shape_text(array) + ".");
    }
    return array;
}

// The result's true pressures and the Pirani readings of them, in the order
// the series functions read and compute them.
struct Readings {
    nb::object p_cm;
    std::vector<double> pirani, ratio;
};

Readings readings_of(nb::handle result, const nb::object& t_gas, const nb::object& half,
                     const nb::object* t_calibration) {
    nb::object p_cm_array = series_of(result, "chamber_pressure_actual");
    // Copied before the first call that may run Python code (the vapour
    // fraction, the gauge), which could free the caller's buffer.
    const std::vector<double> p_cm = float64_values(p_cm_array);
    nb::object m_dot = as_float64_array(attr_of(result, "sublimation_rate"));
    const std::vector<double> x_w = float64_values(g_module.get("_water_vapor_fraction")(m_dot, half));
    Readings r{p_cm_array, pirani_series(p_cm, x_w, t_gas, t_calibration), {}};
    r.ratio = ratio_of(r.pirani, p_cm);
    return r;
}

nb::object pirani_cm_ratio(nb::handle result, nb::handle t_gas_c, nb::handle half, nb::handle t_calibration) {
    const nb::object t_gas = nb::float_(as_number(t_gas_c));
    const nb::object half_value = nb::float_(as_number(half));
    const nb::object t_cal = nb::float_(as_number(t_calibration));
    return as_array(std::move(readings_of(result, t_gas, half_value, &t_cal).ratio));
}

nb::object wireless_probe_reading(nb::handle t_obj, nb::handle product_obj, nb::handle tau_obj, nb::handle noise_obj,
                                  nb::handle seed) {
    const double tau_probe = as_number(tau_obj);
    const double noise = as_number(noise_obj);
    if (!(tau_probe > 0.0)) raise_value_error("Probe time constant must be > 0 s; got " + py_repr(tau_probe) + ".");
    if (!(noise >= 0.0)) raise_value_error("Noise std must be >= 0 °C; got " + py_repr(noise) + ".");
    nb::object t_arr = as_float64_array(t_obj), product_arr = as_float64_array(product_obj);
    const std::string t_shape = shape_text(t_arr), product_shape = shape_text(product_arr);
    if (t_shape != product_shape || length_of(attr_of(t_arr, "shape")) == 0 || py_float(attr_of(t_arr, "size")) == 0) {
        raise_value_error("t and t_product must be non-empty equal-length arrays; got " + t_shape + " vs " +
                          product_shape + ".");
    }
    if (length_of(attr_of(t_arr, "shape")) != 1) {
        raise_value_error("t and t_product must be one-dimensional; got shape " + t_shape + ".");
    }
    // Private copies: NumPy's exp and the generator are reached through Python.
    const std::vector<double> t = float64_values(t_arr), product = float64_values(product_arr);
    const std::size_t n = t.size();
    std::vector<double> dt(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        dt[i] = t[i + 1] - t[i];
        if (dt[i] < 0.0) raise_value_error("Time grid must be non-decreasing.");
    }
    // Infinite noise would make every reading infinite or NaN.
    finite_sentence("Noise std", noise, " °C");
    // A NaN step would hold the reading, and a NaN or infinite value would
    // turn every later reading into NaN.
    for (double v : t) finite_sentence("Time grid", v, " s");
    for (double v : product) finite_sentence("Product temperature", v, " °C");
    // alpha = 1 - exp(-dt/tau) with tau = max(tau_probe, 0.01·dt): the step's
    // exponentials in one NumPy call, then the sequential lag.
    std::vector<double> exponent(n - 1, 0.0);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (dt[i] > 0.0) exponent[i] = -dt[i] / py_max2(tau_probe, 0.01 * dt[i]);
    }
    Float64View decay(numpy_module().attr("exp")(as_array(std::move(exponent))));
    std::vector<double> probe(n);
    probe[0] = product[0];
    for (std::size_t i = 1; i < n; ++i) {
        const double alpha = dt[i - 1] > 0.0 ? 1.0 - decay.data()[i - 1] : 0.0;
        probe[i] = probe[i - 1] + alpha * (product[i] - probe[i - 1]);
    }
    if (!(noise > 0.0)) return as_array(std::move(probe));

    nb::object seed_value = nb::borrow(seed);
    if (!seed.is_none() && !PyLong_Check(seed.ptr())) {
        // A real number is truncated to an integer; anything else is refused.
        if (PyUnicode_Check(seed.ptr()) || PyBytes_Check(seed.ptr()) || !PyNumber_Check(seed.ptr())) {
            raise_type_error(std::string("seed must be an integer or None; got ") + Py_TYPE(seed.ptr())->tp_name + ".");
        }
        seed_value = nb::steal(PyNumber_Long(seed.ptr()));
        if (!seed_value.is_valid()) throw nb::python_error();
    }
    nb::object rng = numpy_module().attr("random").attr("default_rng")(seed_value);
    // The block is added as NumPy adds it (whatever shape the generator drew).
    nb::object deviates = rng.attr("normal")(0.0, noise, attr_of(t_arr, "shape"));
    return numpy_module().attr("add")(as_array(std::move(probe)), deviates);
}

nb::object simulate_pat(nb::handle result, nb::handle t_gas_obj, nb::handle tau_obj, nb::handle noise_obj,
                        nb::handle seed, nb::handle half_obj) {
    const nb::object t_gas = nb::float_(as_number(t_gas_obj));
    const nb::object tau = nb::float_(as_number(tau_obj));
    const nb::object noise = nb::float_(as_number(noise_obj));
    const nb::object half = nb::float_(as_number(half_obj));

    nb::object t = as_float64_array(attr_of(result, "time"));
    Readings r = readings_of(result, t_gas, half, nullptr);
    nb::object T_bottom = as_float64_array(attr_of(result, "T_bottom"));
    nb::object t_probe = g_module.get("wireless_probe_reading")(t, T_bottom, tau, noise, seed);
    nb::object T_front = as_float64_array(attr_of(result, "T_front"));

    nb::object seed_used = nb::borrow(seed);
    if (!seed.is_none() && !PyLong_Check(seed.ptr()) && PyNumber_Check(seed.ptr()) && !PyUnicode_Check(seed.ptr())) {
        seed_used = nb::steal(PyNumber_Long(seed.ptr()));
        if (!seed_used.is_valid()) throw nb::python_error();
    }
    nb::dict metadata;
    metadata["t_gas_C"] = t_gas;
    metadata["tau_probe_s"] = tau;
    metadata["noise_C"] = noise;
    metadata["seed"] = seed_used;
    metadata["m_dot_half_kg_m2s"] = half;
    metadata["primary_drying_end_time_s"] = nb::float_(py_float(attr_of(result, "primary_drying_end_time")));
    return g_module.get("SimulatedPATResult")("t"_a = t, "P_pirani"_a = as_array(std::move(r.pirani)),
                                              "P_cm"_a = r.p_cm, "ratio"_a = as_array(std::move(r.ratio)),
                                              "T_probe"_a = t_probe, "T_interface_est"_a = T_front,
                                              "metadata"_a = metadata);
}

}  // namespace

PELORAND_MODULE(sensors, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.config.pharma_schemas", {"LyophilizationResult"});
    m.attr("_WATER_VAPOR_FACTOR") = kWaterVapourFactor;
    m.attr("_CALIBRATION_TEMPERATURE") = kCalibrationTemperature;
    m.attr("_M_DOT_HALF") = kHalfFlux;
    m.attr("_P_MIN") = kPressureFloor;

    make_record(m, "SimulatedPATResult",
                {{"t", "np.ndarray"},
                 {"P_pirani", "np.ndarray"},
                 {"P_cm", "np.ndarray"},
                 {"ratio", "np.ndarray"},
                 {"T_probe", "np.ndarray"},
                 {"T_interface_est", "np.ndarray"},
                 {"metadata", "dict", RecordDefault::Dict}},
                "Synthetic sensor signals of a cycle: time (s), Pirani and capacitance-manometer pressures (Pa), "
                "their ratio, the wireless probe's product temperature and the interface-temperature estimate "
                "(°C), and the sensor settings.");

    m.def("pirani_reading", &pirani_reading, "p_total"_a.none(), "t_gas_c"_a.none(), "x_water"_a.none() = 1.0,
          "t_calibration"_a.none() = kCalibrationTemperature,
          "Pirani reading (Pa) of a true pressure p_total (Pa) in gas at t_gas_c °C with water-vapour mole "
          "fraction x_water: p·(T_cal/T_gas)^0.5·(1 + 0.3·x_water).");
    m.def("capacitance_reading", &capacitance_reading, "p_total"_a.none(),
          "Capacitance-manometer reading (Pa): the true total pressure.");
    m.def("_water_vapor_fraction", &water_vapor_fraction, "sublimation_rate"_a.none(), "m_dot_half"_a.none(),
          "Water-vapour mole fraction m / (m + m_dot_half), clipped to [0, 1].");
    m.def("pirani_cm_ratio", &pirani_cm_ratio, "result"_a.none(), "t_gas_c"_a.none() = 25.0,
          "m_dot_half"_a.none() = kHalfFlux, "t_calibration"_a.none() = kCalibrationTemperature,
          "Pirani-to-capacitance pressure ratio at every point of a primary-drying result.");
    m.def("wireless_probe_reading", &wireless_probe_reading, "t"_a.none(), "t_product"_a.none(),
          "tau_probe"_a.none() = 20.0, "noise"_a.none() = 0.1, "seed"_a.none() = nb::none(),
          "Probe reading (°C) on the time grid t (s): first-order lag of t_product with time constant tau_probe "
          "(s), plus seeded normal noise of std noise (°C).");
    m.def("simulate_pat", &simulate_pat, "result"_a.none(), "t_gas_c"_a.none() = 25.0, "tau_probe"_a.none() = 20.0,
          "noise"_a.none() = 0.1, "seed"_a.none() = nb::none(), "m_dot_half"_a.none() = kHalfFlux,
          "Synthetic PAT signals of a primary-drying result: Pirani and capacitance pressures, their ratio, the "
          "wireless probe's reading of the bottom temperature and the front temperature.");

    set_all(m, {"pirani_reading", "capacitance_reading", "pirani_cm_ratio", "wireless_probe_reading", "simulate_pat",
                "SimulatedPATResult"});
    nb::dict own;
    own["pirani_reading"] = m.attr("pirani_reading");
    register_own_operations(m, own);
}
