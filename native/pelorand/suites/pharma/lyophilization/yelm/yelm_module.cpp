// pelorand.suites.pharma.lyophilization.yelm: the pressure-rise test of
// primary drying. simulate_pressure_rise isolates the chamber at a time of a
// primary-drying result and integrates the chamber pressure over the window
// (C++, Dormand-Prince 4(5) with dense output); invert_pressure_rise turns a
// curve with its context back into the interface temperature, the dried-layer
// resistance and the sublimation flux.
//
// The inversion's least-squares fit and root searches are SciPy's own
// (curve_fit with Levenberg-Marquardt, brentq), called through the names this
// module imported, so their convergence, failures and stopping rules are
// SciPy's; the model and residual functions they call are C++ closures that
// reach the property services through the module namespace at every call.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "common/arrays.hpp"
#include "common/asarray.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/numpy_compat.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"
#include "yelm_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace yl = pelorand::yelm;

namespace {

constexpr double kGas = 8.314462618;     // J/(mol·K)
constexpr double kWater = 0.018015;      // kg/mol
constexpr double kLinearFraction = 0.3;
constexpr double kKelvin = 273.16;
constexpr double kVapourGas = 461.5;     // J/(kg·K)
constexpr double kMinThickness = 1e-9;   // m
constexpr double kPressureFloor = 1.0;   // Pa
constexpr int kMinFitPoints = 3;
// Six float64 series of this many points take 4.8 GB: a window beyond it
// (one point per second) fails before anything is allocated.
constexpr long long kMaxPoints = 100000000;

ModuleNamespace g_module;

double constant(const char* name) { return as_number(g_module.get(name)); }

nb::object numpy_module() { return g_module.get("np"); }

// ---------------------------------------------------------------- forward

double interp(nb::handle result, nb::handle name, nb::handle t) {
    nb::object series = nb::steal(PyObject_GetAttr(result.ptr(), name.ptr()));
    if (!series.is_valid()) throw nb::python_error();
    if (length_of(series) == 0) return 0.0;
    // np.interp(t, result.time, series): the time axis is read before NumPy
    // takes t as a number.
    nb::object np = numpy_module();
    nb::object time = attr_of(result, "time");
    nb::object at = nb::float_(as_number(t));
    return py_float(np.attr("interp")(at, time, series));
}

nb::dict result_context(nb::handle result, nb::handle t_start_obj) {
    const double t_start = as_number(t_start_obj);
    nb::object interp_fn = g_module.get("_interp");
    const nb::object t = nb::float_(t_start);
    const double x = py_max2(as_number(interp_fn(result, "X_front", t)), kMinThickness);
    nb::object metadata = attr_of(result, "metadata");
    nb::object get = attr_of(metadata, "get");
    const double area = py_float(get("vial_cross_section_m2", 3.66e-4));
    const double pore_radius = py_float(get("dried_layer_pore_radius_m", 2e-05));
    const double porosity = py_float(get("dried_layer_porosity", 0.85));
    const double tortuosity = py_float(get("dried_layer_tortuosity", 2.0));
    const double P0 = as_number(interp_fn(result, "chamber_pressure_actual", t));
    const double T0 = as_number(interp_fn(result, "T_front", t));
    const double m0 = as_number(interp_fn(result, "sublimation_rate", t));
    nb::dict context;
    context["A_vial"] = area;
    context["X"] = x;
    context["pore_radius"] = pore_radius;
    context["porosity"] = porosity;
    context["tortuosity"] = tortuosity;
    context["P0"] = P0;
    context["T_front0"] = T0;
    context["m_dot0"] = m0;
    context["t_start"] = t_start;
    return context;
}

nb::object simulate_pressure_rise(nb::handle result, nb::handle t_start_obj, nb::handle t_window_obj,
                                  nb::handle V_obj, nb::handle T_chamber_obj, nb::handle leak_obj,
                                  nb::handle n_vials) {
    const double t_start = as_number(t_start_obj);
    const double t_window = as_number(t_window_obj);
    const double V = as_number(V_obj);
    const double T_chamber = as_number(T_chamber_obj);
    const double leak = as_number(leak_obj);
    const double n = as_number(n_vials);

    // NaN fails every check below with the check's own message.
    if (!(t_window > 0.0)) raise_value_error("Pressure-rise window must be > 0 s; got " + py_repr(t_window) + " s.");
    if (!(V > 0.0)) raise_value_error("Chamber volume must be > 0 m³; got " + py_repr(V) + " m³.");
    if (!(n > 0.0)) raise_value_error("Vial count must be > 0; got " + py_str(n_vials) + ".");
    if (!(leak >= 0.0)) raise_value_error("Leak rate must be >= 0 Pa/s; got " + py_repr(leak) + ".");
    finite_sentence("Leak rate", leak, " Pa/s");
    finite_sentence("Chamber temperature", T_chamber, " °C");
    above_absolute_zero("Chamber temperature", T_chamber, kKelvin);

    nb::dict context = nb::borrow<nb::dict>(g_module.get("_result_context")(result, nb::float_(t_start)));
    const double A = py_float(item(context, "A_vial"));
    const double P0 = py_float(item(context, "P0"));
    const double m0 = py_float(item(context, "m_dot0"));
    const double T0 = py_float(item(context, "T_front0"));
    nb::object p_w0_obj = attr_of(g_module.get("PhaseEquilibrium"), "ice_saturation_pressure")(nb::float_(T0));
    const double p_w0 = as_number(p_w0_obj);
    const double t_ch_k = T_chamber + kKelvin;
    // A * n * R * t_ch_k / (V * M): R is read before M.
    const double r_gas = constant("_R_GAS");
    const double d_p0 = A * n * r_gas * t_ch_k / (V * constant("_M_WATER"));
    finite_sentence("Chamber pressure at isolation", P0, " Pa");
    finite_sentence("Front temperature at isolation", T0, " °C");
    above_absolute_zero("Front temperature at isolation", T0, kKelvin);
    finite_sentence("Sublimation flux at isolation", m0, " kg/(m²·s)");
    finite_sentence("Ice vapour pressure at the front", p_w0, " Pa");
    finite_sentence("Pressure-rise rate per unit flux", d_p0, " Pa·m²/kg");

    const long long points = std::max<long long>(int_from_double(t_window), 20);
    if (points > kMaxPoints) {
        raise_value_error("The pressure-rise curve would need " + std::to_string(points) +
                          " points (one per second of the window); at most " + std::to_string(kMaxPoints) +
                          " are supported: use a shorter window.");
    }
    const std::size_t n_out = static_cast<std::size_t>(points);
    const double n_values = static_cast<double>(n_out);
    std::vector<double> p_out = allocate_doubles(n_values, "the pressure-rise pressures"),
                        m_dot = allocate_doubles(n_values, "the pressure-rise sublimation rates"),
                        dPdt = allocate_doubles(n_values, "the pressure-rise rates"),
                        T_est = allocate_doubles(n_values, "the pressure-rise interface temperatures");
    std::vector<double> t_out =
        allocating("the pressure-rise times", n_values, [&] { return np_linspace(0.0, t_window, n_out); });

    const yl::RiseModel model{m0, p_w0, P0, d_p0, leak};
    {
        ReleasedGil gil;
        yl::integrate_rise(model, t_out.data(), p_out.data(), n_out, gil);
    }
    const double driving = model.driving_force();
    for (std::size_t i = 0; i < n_out; ++i) {
        if (!std::isfinite(p_out[i])) {
            raise_value_error("Pressure-rise integration gave a non-finite pressure at t = " + py_repr(t_out[i]) +
                              " s.");
        }
        m_dot[i] = model.flux(p_out[i], driving);
        dPdt[i] = m_dot[i] * d_p0 + leak;
        T_est[i] = T0;
    }

    context["p_w0"] = p_w0_obj;
    context["d_p0"] = d_p0;
    context["V_chamber"] = V;
    context["T_chamber"] = T_chamber;
    context["leak_rate"] = leak;
    context["n_vials"] = n_vials;
    context["t_window"] = t_window;
    return g_module.get("YELMCurve")("t"_a = as_array(std::move(t_out)), "P_chamber"_a = as_array(std::move(p_out)),
                                     "dPdt"_a = as_array(std::move(dPdt)),
                                     "sublimation_rate"_a = as_array(std::move(m_dot)),
                                     "T_interface_est"_a = as_array(std::move(T_est)), "context"_a = context);
}

// ---------------------------------------------------------------- inverse

// The property services at call time, as the closures of the inversion see them.
nb::object ice_pressure(nb::handle T) { return attr_of(g_module.get("PhaseEquilibrium"), "ice_saturation_pressure")(T); }
nb::object ice_pressure(double T) { return ice_pressure(nb::float_(T)); }

struct Layer {
    double pore_radius, porosity, tortuosity, X, P0;
    nb::object permeability(nb::handle T, nb::handle p_w) const {
        return attr_of(g_module.get("PorousMediaTransport"), "effective_vapor_permeability")(
            nb::float_(pore_radius), nb::float_(porosity), nb::float_(tortuosity), T,
            nb::float_(py_max2(P0, kPressureFloor)), p_w);
    }
    nb::object permeability(double T, nb::handle p_w) const { return permeability(nb::float_(T), p_w); }
};

// p_w - (p_w - P0)·exp(-beta·tt), with NumPy's exp as a NumPy model would use.
nb::object exp_model_fn(double P0) {
    return nb::cpp_function(
        [P0](nb::handle tt, nb::handle p_w_obj, nb::handle beta_obj) {
            const double p_w = as_number(p_w_obj);
            const double beta = as_number(beta_obj);
            Float64View t(tt);
            std::vector<double> exponent(t.size());
            for (std::size_t i = 0; i < t.size(); ++i) exponent[i] = -beta * t.data()[i];
            // NumPy is looked up at call time: its result is checked before it is read.
            Float64View e(numpy_module().attr("exp")(as_array(std::move(exponent))));
            if (e.size() != t.size()) {
                raise_value_error("np.exp returned " + std::to_string(e.size()) + " values for " +
                                  std::to_string(t.size()) + " times.");
            }
            std::vector<double> out(t.size());
            const double span = p_w - P0;
            for (std::size_t i = 0; i < t.size(); ++i) out[i] = p_w - span * e.data()[i];
            return as_array(std::move(out));
        },
        nb::name("exp_model"), "tt"_a.none(), "p_w"_a.none(), "beta"_a.none());
}

struct Fit {
    double slope;
    double p_w_fit;
    nb::object predicted;
    bool exponential;
};

Fit fit_window(nb::handle t_win, nb::handle p_win, double P0, nb::handle p_w_guess, nb::handle context) {
    try {
        nb::object model = exp_model_fn(P0);
        nb::object fitted = g_module.get("curve_fit")(model, t_win, p_win, "p0"_a = nb::make_tuple(p_w_guess, 1.0),
                                                      "maxfev"_a = 10000);
        auto [popt, covariance] = unpack_pair(fitted);
        auto [p_w_obj, beta_obj] = unpack_pair(popt);
        const double p_w = as_number(p_w_obj), beta = as_number(beta_obj);
        nb::object predicted = model(t_win, p_w_obj, beta_obj);
        return {(p_w - P0) * beta, p_w, predicted, true};
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_RuntimeError) && !e.matches(PyExc_ValueError)) throw;
    }
    // The fit did not converge or could not run: a quadratic through the window.
    nb::object np = numpy_module();
    nb::object coeffs = np.attr("polyfit")(t_win, p_win, 2);
    const double slope = as_number(item(coeffs, 1));
    nb::object predicted = as_float64_array(np.attr("polyval")(coeffs, t_win));
    const double p_w = py_float(attr_of(context, "get")("p_w0", p_w_guess));
    return {slope, p_w, predicted, false};
}

// 1 - ss_res/ss_tot over the window (NumPy's pairwise sums), 0.0 for a flat window.
double coefficient_of_determination(nb::handle p_win, nb::handle predicted) {
    // The prediction is converted first (that may run Python code); the
    // window, a float64 array of the call's own, is viewed after it.
    Float64View q(predicted);
    Float64View p(p_win);
    if (p.size() != q.size()) {
        raise_value_error("Fitted pressures have " + std::to_string(q.size()) + " values for a window of " +
                          std::to_string(p.size()) + ".");
    }
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(p.size());
    std::vector<double> sq(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double r = p.data()[i] - q.data()[i];
        sq[i] = r * r;
    }
    const double ss_res = np_sum(sq.data(), n);
    const double mean = np_mean(p.data(), n);
    for (std::size_t i = 0; i < p.size(); ++i) {
        const double r = p.data()[i] - mean;
        sq[i] = r * r;
    }
    const double ss_tot = np_sum(sq.data(), n);
    return ss_tot > 0.0 ? 1.0 - ss_res / ss_tot : 0.0;
}

// brentq(f, lo, hi) when f changes sign strictly between the two ends.
bool bracketed_root(nb::handle f, double lo, double hi, double& root) {
    const double f_lo = as_number(f(nb::float_(lo)));
    const double f_hi = as_number(f(nb::float_(hi)));
    if (!(f_lo * f_hi < 0.0)) return false;
    root = as_number(g_module.get("brentq")(f, nb::float_(lo), nb::float_(hi)));
    return true;
}

nb::object invert_pressure_rise(nb::handle curve, nb::handle fraction_obj) {
    const double fraction = as_number(fraction_obj);
    // Private float64 copies: the window is a view of them, read after the
    // property services and the fit (Python code that could free the curve's
    // own buffers) have run.
    nb::object np = numpy_module();
    nb::object t = np.attr("array")(attr_of(curve, "t"), "dtype"_a = np.attr("float64"));
    nb::object p = np.attr("array")(attr_of(curve, "P_chamber"), "dtype"_a = np.attr("float64"));
    nb::object context = attr_of(curve, "context");
    const std::size_t N = length_of(p);
    // int() of the product (Python's int: any size, errors for nan and inf), at least 3.
    nb::object n_lin = py_int(nb::float_(fraction * static_cast<double>(N)));
    if (py_compare(n_lin, nb::int_(kMinFitPoints), Py_LT)) n_lin = nb::int_(kMinFitPoints);
    nb::object window = nb::steal(PySlice_New(nullptr, n_lin.ptr(), nullptr));
    // The window as arrays of their own, not views of t and p: a replaced fit
    // that resizes the array it was given then cannot leave a view of the
    // window pointing into freed memory.
    nb::object t_win = np.attr("array")(item(t, window)), p_win = np.attr("array")(item(p, window));

    const double P0 = py_float(item(context, "P0"));
    const double T0 = py_float(item(context, "T_front0"));
    above_absolute_zero("Front temperature T_front0", T0, kKelvin);
    nb::object p_w_guess = ice_pressure(T0);

    const Fit fit = fit_window(t_win, p_win, P0, p_w_guess, context);
    const double confidence = coefficient_of_determination(p_win, fit.predicted);

    const double leak = py_float(attr_of(context, "get")("leak_rate", 0.0));
    const double V = py_float(item(context, "V_chamber"));
    const double A = py_float(item(context, "A_vial"));
    const double n = as_number(py_int(item(context, "n_vials")));
    const double T_ch = py_float(item(context, "T_chamber"));
    above_absolute_zero("Chamber temperature T_chamber", T_ch, kKelvin);
    // (slope - L) * V * M / (A * n * R * (T_chamber + 273.16)): M is read before R.
    const double m_water = constant("_M_WATER");
    const double m_dot = py_max2((fit.slope - leak) * V * m_water / (A * n * constant("_R_GAS") * (T_ch + kKelvin)), 0.0);

    const Layer layer{py_float(item(context, "pore_radius")), py_float(item(context, "porosity")),
                      py_float(item(context, "tortuosity")), py_float(item(context, "X")), P0};
    const double p_w_fit = fit.p_w_fit;
    const double t_lo = py_max2(T0 - 20.0, -80.0);
    const double t_hi = py_min2(T0 + 10.0, 0.0);

    // The residuals take any T, as Python closures do: it goes to the property
    // services as given and into the arithmetic as a number.
    nb::object sat_residual = nb::cpp_function(
        [p_w_fit](nb::handle T) { return as_number(ice_pressure(T)) - p_w_fit; }, nb::name("sat_residual"),
        "T"_a.none());
    double T_interface = T0;
    const char* source = "context_front_temperature";
    if (bracketed_root(sat_residual, t_lo, t_hi, T_interface)) {
        source = fit.exponential ? "fitted_vapour_pressure" : "context_vapour_pressure";
    } else {
        nb::object residual = nb::cpp_function(
            [layer, m_dot](nb::handle T) {
                nb::object p_w = ice_pressure(T);
                const double k = as_number(layer.permeability(T, p_w));
                const double driving = as_number(p_w) - layer.P0;
                return k * driving / (kVapourGas * (as_number(T) + kKelvin) * layer.X) - m_dot;
            },
            nb::name("residual"), "T"_a.none());
        if (bracketed_root(residual, t_lo, t_hi, T_interface)) {
            source = "flux_balance";
        } else {
            T_interface = T0;
        }
    }

    nb::object p_w_int = ice_pressure(T_interface);
    const double k_int = as_number(layer.permeability(T_interface, p_w_int));
    const double Rp = div_checked((T_interface + kKelvin) * kVapourGas * layer.X, k_int);

    const std::pair<const char*, double> outputs[] = {
        {"interface temperature", T_interface}, {"resistance", Rp}, {"sublimation flux", m_dot},
        {"confidence", confidence}};
    for (const auto& [name, value] : outputs) {
        if (!std::isfinite(value)) {
            raise_value_error(std::string("Pressure-rise inversion gave a non-finite ") + name + " (" +
                              py_repr(value) + "): check the curve and its context.");
        }
    }

    nb::dict metadata;
    metadata["n_linear_points"] = n_lin;
    metadata["slope_Pa_s"] = fit.slope;
    metadata["T_interface_source"] = source;
    const std::string path(source);
    if (path == "context_front_temperature" || path == "context_vapour_pressure") {
        warn(PyExc_UserWarning,
             "Pressure-rise inversion did not measure the interface temperature: T_interface and Rp repeat the "
             "curve's starting front temperature (T_interface_source '" + path + "').");
    }
    return g_module.get("MTMResult")(T_interface, Rp, m_dot, confidence, metadata);
}

nb::object invert_from_synthetic(nb::handle result, nb::handle t_start, nb::handle t_window, nb::handle V_chamber,
                                 nb::handle T_chamber, nb::handle leak_rate, nb::handle n_vials) {
    nb::object curve = g_module.get("simulate_pressure_rise")(result, t_start, t_window, V_chamber, T_chamber,
                                                              leak_rate, n_vials);
    nb::object mtm = g_module.get("invert_pressure_rise")(curve);
    return nb::make_tuple(mtm, curve);
}

}  // namespace

PELORAND_MODULE(yelm, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    nb::module_::import_("scipy.integrate");
    import_into(m, "scipy.optimize", {"curve_fit", "brentq"});
    import_into(m, "pelorand.config.pharma_schemas", {"LyophilizationResult"});
    import_into(m, "pelorand.core.phase_equilibrium", {"PhaseEquilibrium"});
    import_into(m, "pelorand.core.porous_media", {"PorousMediaTransport"});
    m.attr("_R_GAS") = kGas;
    m.attr("_M_WATER") = kWater;
    m.attr("_LINEAR_FRACTION") = kLinearFraction;

    make_record(m, "YELMCurve",
                {{"t", "np.ndarray"},
                 {"P_chamber", "np.ndarray"},
                 {"dPdt", "np.ndarray"},
                 {"sublimation_rate", "np.ndarray"},
                 {"T_interface_est", "np.ndarray"},
                 {"context", "dict", RecordDefault::Dict}},
                "A pressure-rise curve: time since isolation (s), chamber pressure (Pa), its rate (Pa/s), the "
                "sublimation flux (kg/(m²·s)), the assumed interface temperature (°C) and the context the "
                "inversion reads.");
    make_record(m, "MTMResult",
                {{"T_interface", "float"},
                 {"Rp", "float"},
                 {"m_dot", "float"},
                 {"confidence", "float"},
                 {"metadata", "dict", RecordDefault::Dict}},
                "Inverted pressure-rise test: interface temperature (°C), dried-layer resistance (m/s), "
                "sublimation flux (kg/(m²·s)), R² of the fit, and how the result was obtained.");

    m.def("_interp", &interp, "result"_a.none(), "name"_a.none(), "t"_a.none(),
          "The result's series `name` at time t (s), linearly interpolated on its time axis; 0.0 for an empty "
          "series.");
    m.def("_result_context", &result_context, "result"_a.none(), "t_start"_a.none(),
          "The first nine pressure-rise context entries at the isolation time t_start (s).");
    m.def("simulate_pressure_rise", &simulate_pressure_rise, "result"_a.none(), "t_start"_a.none(),
          "t_window"_a.none() = 30.0, "V_chamber"_a.none() = 0.5, "T_chamber"_a.none() = 25.0,
          "leak_rate"_a.none() = 0.0, "n_vials"_a.none() = 1000,
          "Chamber pressure over a pressure-rise window of t_window seconds from isolation at t_start (s on the "
          "result's time axis), for a chamber of V_chamber m³ at T_chamber °C with a leak of leak_rate Pa/s "
          "and n_vials vials.");
    m.def("invert_pressure_rise", &invert_pressure_rise, "curve"_a.none(),
          "linear_fraction"_a.none() = kLinearFraction,
          "Interface temperature, dried-layer resistance and sublimation flux from a pressure-rise curve with its "
          "context, fitted on its first linear_fraction of points. When the interface temperature cannot be "
          "measured it repeats the context's, metadata 'T_interface_source' says so and a UserWarning is "
          "issued.");
    m.def("invert_from_synthetic", &invert_from_synthetic, "result"_a.none(), "t_start"_a.none(),
          "t_window"_a.none() = 30.0, "V_chamber"_a.none() = 0.5, "T_chamber"_a.none() = 25.0,
          "leak_rate"_a.none() = 0.0, "n_vials"_a.none() = 1000,
          "simulate_pressure_rise, then invert_pressure_rise of its curve: (inversion, curve).");

    annotate("_interp", {{"name", "str"}, {"t", "float"}, {"return", "float"}});
    annotate("_result_context", {{"t_start", "float"}, {"return", "dict"}});
    // simulate_pressure_rise and invert_from_synthetic share their parameters.
    const Annotations window = {{"t_start", "float"},   {"t_window", "float"},  {"V_chamber", "float"},
                                {"T_chamber", "float"}, {"leak_rate", "float"}, {"n_vials", "int"}};
    Annotations simulated = window, synthetic = window;
    simulated.emplace_back("return", "YELMCurve");
    synthetic.emplace_back("return", "tuple[MTMResult, YELMCurve]");
    annotate("simulate_pressure_rise", simulated);
    annotate("invert_from_synthetic", synthetic);
    annotate("invert_pressure_rise", {{"linear_fraction", "float"}, {"return", "MTMResult"}});

    set_all(m, {"YELMCurve", "MTMResult", "simulate_pressure_rise", "invert_pressure_rise", "invert_from_synthetic"});
}
