// pelorand.suites.pharma.lyophilization.marsiblo: secondary drying of one
// freeze-dried cake resolved along its height, from the end of primary drying
// to a residual-moisture or water-activity endpoint (or 72 h).
//
// The time loop is C++ (two tridiagonal solves per step); the input is read
// as a plain object: the desorption kinetics, the shelf temperature, the two
// heat-transfer coefficients and the endpoint settings are read again at every
// step, as a caller changing them mid-run would expect. The rate constants use
// NumPy's exp, so results agree with a NumPy evaluation to the last bit; the
// water activity goes through this module's moisture_to_water_activity and
// the solver through its _tridiagonal_solve whenever either is replaced.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "common/arrays.hpp"
#include "common/finite.hpp"
#include "common/input_state.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/numpy_compat.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"
#include "common/run_buffers.hpp"
#include "marsiblo_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace ms = pelorand::marsiblo;

namespace {

constexpr double kGas = 8.314462618;         // J/(mol·K)
constexpr double kDefaultHeight = 0.01;      // m, when the input has no fill height
constexpr int kMinNodes = 5;
constexpr double kMinStep = 5.0, kMaxStep = 60.0;  // s
constexpr double kHorizon = 259200.0;        // s after the end of primary drying
constexpr double kTolerance = 1e-9;          // s
constexpr double kKelvin = 273.16;

ModuleNamespace g_module;

bool is_native(const nb::object& fn, const char* name) { return is_own_operation(g_module, fn, name); }

nb::object attr(nb::handle inp, const char* name) { return attr_of(inp, name); }

// ------------------------------------------------------- small functions

// A number converted to an int (truncating); anything else is Python's TypeError.
long long node_count(nb::handle n_nodes) {
    if (PyUnicode_Check(n_nodes.ptr()) || PyBytes_Check(n_nodes.ptr()) || !PyNumber_Check(n_nodes.ptr())) {
        raise_type_error(std::string("n_nodes must be a number; got ") + Py_TYPE(n_nodes.ptr())->tp_name + ".");
    }
    nb::object value = nb::steal(PyNumber_Long(n_nodes.ptr()));
    if (!value.is_valid()) throw nb::python_error();
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) raise_overflow_error("n_nodes is too large: " + py_str(value) + ".");
    return n;
}

void check_sorption_arguments(nb::handle params, nb::handle model) {
    if (!PyDict_Check(params.ptr())) {
        raise_type_error(std::string("params must be a dict; got ") + Py_TYPE(params.ptr())->tp_name + ".");
    }
    if (!PyUnicode_Check(model.ptr())) {
        raise_type_error(std::string("model must be a str; got ") + Py_TYPE(model.ptr())->tp_name + ".");
    }
}

double moisture_to_water_activity(nb::handle moisture_obj, nb::handle params, nb::handle model,
                                  nb::handle temperature_obj) {
    const double moisture = as_number(moisture_obj);
    check_sorption_arguments(params, model);
    const double temperature = as_number(temperature_obj);
    above_absolute_zero("Temperature", temperature, kKelvin);
    return py_float(attr_of(g_module.get("PhaseEquilibrium"), "water_activity_sorption")(
        nb::float_(moisture), model, params, nb::float_(temperature)));
}

double endpoint_from_water_activity(nb::handle result, nb::handle target_obj, nb::handle params, nb::handle model,
                                    nb::handle temperature_obj) {
    const double target = as_number(target_obj);
    check_sorption_arguments(params, model);
    const double temperature = as_number(temperature_obj);
    if (!(target > 0.0 && target < 1.0)) {
        raise_value_error("a_w_target must be in (0, 1); got " + py_repr(target) + ".");
    }
    above_absolute_zero("Temperature", temperature, kKelvin);
    // Private copies: the water activity may be replaced by Python code that
    // frees the result's buffers while they are walked.
    const std::vector<double> t = float64_values(attr_of(result, "t"));
    if (t.empty()) return 0.0;
    const std::vector<double> mean = float64_values(attr_of(result, "mean_moisture"));
    const std::size_t pairs = std::min(t.size(), mean.size());
    const nb::object T = nb::float_(temperature);
    for (std::size_t i = 0; i < pairs; ++i) {
        nb::object a_w = g_module.get("moisture_to_water_activity")(nb::float_(mean[i]), params, model, T);
        if (py_compare(a_w, nb::float_(target), Py_LE)) return t[i];
    }
    return t.back();
}

nb::object tridiagonal_solve(nb::handle a_obj, nb::handle b_obj, nb::handle c_obj, nb::handle d_obj) {
    // Each argument is copied right after its own conversion: converting the
    // arguments after it (an element's __float__) may resize or free the
    // caller's array.
    std::size_t a_dims = 0, b_dims = 0, c_dims = 0, d_dims = 0;
    const std::vector<double> a = float64_values(a_obj, a_dims);
    const std::vector<double> b = float64_values(b_obj, b_dims);
    const std::vector<double> c = float64_values(c_obj, c_dims);
    const std::vector<double> d = float64_values(d_obj, d_dims);
    const std::size_t n = d.size();
    if (a_dims != 1 || b_dims != 1 || c_dims != 1 || d_dims != 1 || a.size() != n || b.size() != n ||
        c.size() != n) {
        raise_value_error("a, b, c and d must be one-dimensional arrays of one length; got lengths " +
                          std::to_string(a.size()) + ", " + std::to_string(b.size()) + ", " +
                          std::to_string(c.size()) + ", " + std::to_string(n) + ".");
    }
    if (n == 0) raise_index_error("index -1 is out of bounds for axis 0 with size 0");
    std::vector<double> x(n), bp(n), dp(n);
    ms::tridiagonal_solve(a.data(), b.data(), c.data(), d.data(), x.data(), n, bp.data(), dp.data());
    return as_array(std::move(x));
}

// ------------------------------------------------------------ the run

// The recorded steps, grown as the run goes: a run that ends early keeps
// only its own rows, however far the horizon.
struct History {
    explicit History(std::size_t n)
        : t("the secondary-drying times", 1),
          C("the secondary-drying moisture profiles", n),
          T("the secondary-drying temperature profiles", n),
          mean("the secondary-drying mean moisture", 1) {}
    GrowingRows t, C, T, mean;
};

// One linear system, by the module's kernel or by a replacement solver.
void solve_system(ms::Systems& sys, std::vector<double>& x, const nb::object& solver, bool native) {
    if (native) {
        sys.solve(x);
        return;
    }
    nb::object result = solver(as_array(std::vector<double>(sys.a)), as_array(std::vector<double>(sys.b)),
                               as_array(std::vector<double>(sys.c)), as_array(std::vector<double>(sys.d)));
    Float64View solved(result);
    if (solved.size() != x.size()) {
        raise_value_error("_tridiagonal_solve returned " + std::to_string(solved.size()) + " values for " +
                          std::to_string(x.size()) + " equations.");
    }
    std::copy(solved.data(), solved.data() + x.size(), x.begin());
}

void require_finite_profile(const std::vector<double>& v, const char* what, double t) {
    for (double value : v) {
        if (!std::isfinite(value)) {
            raise_value_error(std::string("Secondary drying produced a non-finite ") + what + " (" + py_repr(value) +
                              ") in the step ending at t = " + py_repr(t) +
                              " s; check the input's conductivity, heat capacity, coefficients and kinetics.");
        }
    }
}

void require_above_absolute_zero(const std::vector<double>& T, double t) {
    for (double value : T) {
        if (value + kKelvin <= 0.0) {
            raise_value_error("Secondary drying produced a temperature at or below -273.16 °C (" + py_repr(value) +
                              " °C) in the step ending at t = " + py_repr(t) +
                              " s; check the input's heat capacity, desorption enthalpy and kinetics.");
        }
    }
}

// k_des = A·exp(-Ea / (R·(T + 273.16))) of every node, by NumPy's exp (so the
// rates agree with a NumPy evaluation to the last bit). The two arrays handed
// to exp are the run's own, made once: their buffers belong to capsules the
// run holds, so no Python code can resize or free them; the rates are copied
// out right after the call.
class DesorptionRates {
public:
    explicit DesorptionRates(std::size_t n)
        : exp_(g_module.get("np").attr("exp")), exponent_(array_from(std::vector<double>(n))),
          rates_(array_from(std::vector<double>(n))) {}

    void operator()(const std::vector<double>& T, double A, double minus_Ea, double gas, std::vector<double>& kd) {
        const std::size_t n = T.size();
        for (std::size_t i = 0; i < n; ++i) exponent_.data[i] = minus_Ea / (gas * (T[i] + kKelvin));
        exp_(exponent_.obj, rates_.obj);
        for (std::size_t i = 0; i < n; ++i) kd[i] = A * rates_.data[i];
    }

private:
    nb::object exp_;
    PyArray exponent_, rates_;
};

// The arrays one step works on, for n nodes.
struct Work {
    explicit Work(std::size_t n) : sys(n), C_new(n), T_new(n), scratch(n), kd(n), desorption_rates(n) {}
    ms::Systems sys;
    std::vector<double> C_new, T_new, scratch, kd;
    DesorptionRates desorption_rates;
};
constexpr double kWorkArrays = 15.0;  // n-value arrays of a run: the grid, both states, Work

nb::object distributed_marsiblo(nb::handle inp, nb::handle t_end_obj, nb::handle t_cake_obj, nb::handle n_nodes_obj,
                                nb::handle rtol, nb::handle atol) {
    const double t_primary_end = as_number(t_end_obj);
    const double t_cake_start = as_number(t_cake_obj);
    const long long n_nodes = node_count(n_nodes_obj);
    as_number(rtol);  // accepted for the interface; the fixed-step scheme needs no tolerance
    as_number(atol);

    nb::object diffusivity = attr(inp, "effective_diffusivity");
    if (py_compare(diffusivity, nb::int_(0), Py_LT)) {
        raise_value_error("Effective diffusivity must be >= 0 m²/s; got " + py_str(diffusivity) + ".");
    }
    if (n_nodes < kMinNodes) raise_value_error("n_nodes must be >= 5; got " + std::to_string(n_nodes) + ".");

    ms::Cake cake{};
    cake.D = py_float(diffusivity);
    nb::object fill = attr(inp, "fill_height");
    const double L = fill.is_none() ? kDefaultHeight : py_float(fill);
    cake.k = py_float(attr(inp, "dried_layer_thermal_conductivity"));
    // (1.0 - porosity) * solid density * specific heat, read in that order.
    const double porosity = number_attr(inp, "dried_layer_porosity");
    const double solid_density = number_attr(inp, "dried_layer_solid_density");
    cake.rho_cp = (1.0 - porosity) * solid_density * number_attr(inp, "dried_layer_specific_heat");
    cake.source_scale = div_checked(number_attr(inp, "desorption_enthalpy"), cake.rho_cp);
    // Inputs the scheme cannot use: they would run to the horizon on NaN.
    finite_sentence("Effective diffusivity", cake.D, " m²/s");
    if (!(L > 0.0 && std::isfinite(L))) {
        raise_value_error("Fill height must be a finite value > 0 m; got " + py_repr(L) + " m.");
    }
    finite_sentence("Cake start temperature", t_cake_start, " °C");
    above_absolute_zero("Cake start temperature", t_cake_start, kKelvin);

    const std::size_t n = static_cast<std::size_t>(n_nodes);
    // The working arrays of the run, all allocated here (the histories grow).
    const std::string working_arrays = "the working arrays of a cake of " + std::to_string(n) + " nodes";
    std::vector<double> x, C, T;
    std::unique_ptr<Work> work;
    allocating(working_arrays, kWorkArrays * static_cast<double>(n), [&] {
        x = np_linspace(0.0, L, n);
        C.resize(n);
        T.assign(n, t_cake_start);
        work = std::make_unique<Work>(n);
    });
    cake.dx = x[1] - x[0];
    cake.dt = py_max2(kMinStep, py_min2(kMaxStep, 0.5 * (cake.dx * cake.dx) / py_max2(cake.D, 1e-12)));
    const double t_max = t_primary_end + kHorizon;
    if (std::isfinite(t_primary_end) && (t_primary_end + cake.dt == t_primary_end || t_max + cake.dt == t_max)) {
        raise_value_error("Time step of " + py_repr(cake.dt) + " s is lost in the clock at t_primary_end = " +
                          py_repr(t_primary_end) + " s; start the run at a smaller time.");
    }
    const double target_moisture = number_attr(inp, "target_residual_moisture");
    const double target_ratio = target_moisture / py_max2(number_attr(inp, "initial_bound_water"), 1e-12);
    std::fill(C.begin(), C.end(), number_attr(inp, "initial_bound_water"));

    History h(n);
    ms::Systems& sys = work->sys;
    DesorptionRates& desorption_rates = work->desorption_rates;
    std::vector<double>&C_new = work->C_new, &T_new = work->T_new, &kd = work->kd;
    const double gas = as_number(g_module.get("_R_GAS"));
    SignalPoll poll;

    double t = t_primary_end;
    while (t < t_max) {
        // k_des = A·exp(-Ea / (R·(T + 273.16))), with the kinetics read now.
        const double A = number_attr(inp, "desorption_A");
        const double Ea = -number_attr(inp, "desorption_Ea");
        desorption_rates(T, A, Ea, gas, kd);

        nb::object solver = g_module.get("_tridiagonal_solve");
        const bool native = is_native(solver, "_tridiagonal_solve");
        ms::StepConditions step{kd.data(), 0.0, 0.0, 0.0};
        sys.moisture(cake, step, C);
        solve_system(sys, C_new, solver, native);

        // The shelf and the two coefficients are read after the moisture
        // solve: a replaced solver may change them for this step's heat system.
        step.t_shelf = py_float(item(item(attr(inp, "shelf_temperature_profile"), Py_ssize_t{0}), Py_ssize_t{1}));
        above_absolute_zero("Shelf temperature", step.t_shelf, kKelvin);
        const double k_floor = py_max2(cake.k, 1e-9);
        step.biot = number_attr(inp, "h_shelf") * cake.dx / k_floor;
        step.biot_top = number_attr(inp, "h_top") * cake.dx / k_floor;
        sys.heat(cake, step, T, C_new);
        solve_system(sys, T_new, solver, native);

        t = t + cake.dt;
        require_finite_profile(C_new, "moisture", t);
        require_finite_profile(T_new, "temperature", t);
        require_above_absolute_zero(T_new, t);
        for (std::size_t i = 0; i < n; ++i) C[i] = C_new[i] < 0.0 ? 0.0 : C_new[i];
        T = T_new;
        h.t.append(t);
        h.C.append(C.data());
        h.T.append(T.data());
        const double mean = ms::trapezoid(C.data(), x.data(), n, work->scratch.data()) / L;
        h.mean.append(mean);

        if (py_equals(attr(inp, "endpoint_mode"), "water_activity")) {
            nb::object water_activity = g_module.get("moisture_to_water_activity");
            nb::object params = attr(inp, "sorption_params");
            nb::object model = attr(inp, "sorption_model");
            nb::object a_w = water_activity(nb::float_(mean), params, model,
                                            nb::float_(np_mean(T.data(), static_cast<std::ptrdiff_t>(n))));
            const double a_w_value = py_float(a_w);
            if (a_w_value <= number_attr(inp, "target_water_activity")) break;
        } else if (mean <= target_ratio * py_max2(number_attr(inp, "initial_bound_water"), 1e-12)) {
            break;
        }
        if (t >= t_max - kTolerance) break;
        poll();
    }

    const double t_end = h.t.rows() ? h.t.back() : t_primary_end;
    nb::object times = to_numpy(std::move(h.t), false);
    nb::object C_profile = to_numpy(std::move(h.C), true);
    nb::object T_profile = to_numpy(std::move(h.T), true);
    nb::object means = to_numpy(std::move(h.mean), false);
    return g_module.get("SecondaryDryingResult")("t"_a = times, "C_b_profile"_a = C_profile,
                                                 "T_profile"_a = T_profile, "mean_moisture"_a = means,
                                                 "t_end"_a = t_end);
}

}  // namespace

PELORAND_MODULE(marsiblo, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.config.pharma_schemas", {"LyophilizationInput"});
    import_into(m, "pelorand.core.phase_equilibrium", {"PhaseEquilibrium"});
    m.attr("_R_GAS") = kGas;
    m.attr("_SORPTION_MODELS") =
        nb::module_::import_("typing").attr("Literal")[nb::make_tuple("bet", "gab", "oswin")];

    make_record(m, "SecondaryDryingResult",
                {{"t", "np.ndarray"},
                 {"C_b_profile", "np.ndarray"},
                 {"T_profile", "np.ndarray"},
                 {"mean_moisture", "np.ndarray"},
                 {"t_end", "float"}},
                "Secondary-drying history: recorded times (s), bound water (kg/kg) and temperature (°C) at every "
                "node (rows: times, columns: nodes from the vial bottom to the top), the height-averaged moisture "
                "and the endpoint time (s).");

    m.def("_tridiagonal_solve", &tridiagonal_solve, "a"_a.none(), "b"_a.none(), "c"_a.none(), "d"_a.none(),
          "Solves a_i·x_(i-1) + b_i·x_i + c_i·x_(i+1) = d_i by the Thomas algorithm (a[0] and c[-1] unused); the "
          "arguments are left unchanged.");
    m.def("moisture_to_water_activity", &moisture_to_water_activity, "moisture_content"_a.none(), "params"_a.none(),
          "model"_a.none() = "gab", "temperature"_a.none() = 25.0,
          "Water activity of a moisture content (kg/kg) by the sorption isotherm `model` with `params` at "
          "`temperature` °C.");
    m.def("endpoint_from_water_activity", &endpoint_from_water_activity, "result"_a.none(), "a_w_target"_a.none(),
          "params"_a.none(), "model"_a.none() = "gab", "temperature"_a.none() = 25.0,
          "First recorded time (s) whose mean moisture has a water activity at or below a_w_target; the last "
          "time when none has, 0.0 for an empty result.");
    m.def("distributed_marsiblo", &distributed_marsiblo, "input_data"_a.none(), "t_primary_end"_a.none(),
          "t_cake_start"_a.none(), "n_nodes"_a.none() = 20, "rtol"_a.none() = 1e-6, "atol"_a.none() = 1e-9,
          "Secondary drying from t_primary_end (s) with the cake at t_cake_start (°C) on n_nodes nodes, until the "
          "input's moisture or water-activity endpoint or 72 h.");

    set_all(m, {"SecondaryDryingResult", "distributed_marsiblo", "moisture_to_water_activity",
                "endpoint_from_water_activity"});
    nb::dict own;
    own["_tridiagonal_solve"] = m.attr("_tridiagonal_solve");
    register_own_operations(m, own);
}
