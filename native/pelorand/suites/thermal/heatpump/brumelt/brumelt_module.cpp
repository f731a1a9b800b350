// pelorand.suites.thermal.heatpump.brumelt: sizing of vertical ground-source
// borefields.
//
// Two methods: the line-source bore-length equations (brumelt_sizing, from a
// validated GroundSourceInput) and the three-pulse method with the
// cylindrical-source G-factor (borefield_length). The validated models are
// pydantic classes built at import by a private Python companion module,
// from this module's own table defaults. Functions the module calls on
// itself (g_factor, _g_cs, the three resistances) and the tables it reads
// are looked up in its namespace at each call, so replacing one is seen as a
// Python module would see it; while they are the module's own, the C++
// kernels of brumelt_kernels.hpp run directly.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "brumelt_kernels.hpp"
#include "common/arrays.hpp"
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
namespace bk = pelorand::brumelt;

namespace {

constexpr const char* kModuleName = "pelorand.suites.thermal.heatpump.brumelt";
constexpr const char* kModelsModule = "pelorand.suites.thermal.heatpump._brumelt_models";
constexpr double kPi = 3.141592653589793;

ModuleNamespace g_module;
// numpy.ndarray, as the module's latest import found it (tells arrays from scalars).
ModuleReference g_ndarray_type;

nb::object mod(const char* name) { return g_module.get(name); }

bool is_native(nb::handle fn, const char* name) { return is_own_operation(g_module, fn, name); }

double euler_gamma() { return as_number(mod("_EULER_GAMMA")); }

// A result must be a number: a NaN or an infinity reached through NaN inputs
// (which the input model lets pass) is an error, not a sizing.
using bk::require_finite;

// -------------------------------------------------------------- models

nb::tuple pydantic_ignored_types() {
    nb::object function_type = import_now("types").attr("FunctionType");
    nb::object own = mod("_pydantic_ignored_types");
    return nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type)), function_type,
                          nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(own.ptr()))));
}

// ------------------------------------------------------- soil properties

nb::dict load_ground_properties(nb::handle soil_type) {
    nb::object rows = mod("load_thermal_table")("ground_properties");
    for (nb::handle row : rows) {
        nb::object name = item(row, "soil_type");
        nb::object equal = nb::steal(PyObject_RichCompare(name.ptr(), soil_type.ptr(), Py_EQ));
        if (!equal.is_valid()) throw nb::python_error();
        if (!py_truth(equal)) continue;
        nb::dict record;
        record["soil_type"] = soil_type;
        record["k_w_mk"] = nb::float_(py_float(item(row, "k_w_mk")));
        record["k_range_w_mk"] = item(row, "k_range_w_mk");
        record["rho_kg_m3"] = nb::float_(py_float(item(row, "rho_kg_m3")));
        record["diffusivity_m2_day"] = nb::float_(py_float(item(row, "diffusivity_m2_day")));
        record["source"] = attr_of(row, "get")("source", "");
        return record;
    }
    // Built with + so that a soil type that is not a str fails as string
    // concatenation does.
    nb::object head = nb::steal(PyNumber_Add(nb::str("soil_type '").ptr(), soil_type.ptr()));
    if (!head.is_valid()) throw nb::python_error();
    nb::object message = nb::steal(PyNumber_Add(head.ptr(), nb::str("' not in ground_properties.csv").ptr()));
    if (!message.is_valid()) throw nb::python_error();
    raise_key_error(message);
}

// ----------------------------------------------------------- resistances

double borehole_resistance(nb::handle borehole_radius_m, nb::handle pipe_d_out_m, nb::handle pipe_d_in_m,
                           nb::handle pipe_k_w_mk, nb::handle grout_k_w_mk, nb::handle fluid_h_w_m2k) {
    const double r_b = as_number(borehole_radius_m), d_out = as_number(pipe_d_out_m), d_in = as_number(pipe_d_in_m);
    const double k_pipe = as_number(pipe_k_w_mk), k_grout = as_number(grout_k_w_mk), h = as_number(fluid_h_w_m2k);
    return bk::borehole_resistance(r_b, d_out, d_in, k_pipe, k_grout, h);
}

// Non-finite arguments after the time test: a NaN passes both of the
// formula's own tests and would come back as a NaN resistance.
void require_finite_ground(double k, double alpha, double r_b, double time_s) {
    require_finite("ground_k_w_mk", k);
    require_finite("ground_alpha_m2_s", alpha);
    require_finite("borehole_radius_m", r_b);
    require_finite("time_s", time_s);
}

double line_source(double k, double alpha, double r_b, double time_s) {
    if (time_s <= 0.0) raise_value_error("time_s = " + py_repr(time_s) + " <= 0");
    require_finite_ground(k, alpha, r_b, time_s);
    const double x = bk::line_source_time(alpha, r_b, time_s);
    if (x <= 1.0) {
        raise_value_error("4αt/r_b² = " + py_format(x, ".3f") +
                          " < 1: line-source asymptotic form not valid; use a longer design pulse");
    }
    return bk::line_source_resistance(x, k, euler_gamma());
}

double ground_resistance_ils(nb::handle ground_k_w_mk, nb::handle ground_alpha_m2_s, nb::handle borehole_radius_m,
                             nb::handle time_s) {
    const double k = as_number(ground_k_w_mk), alpha = as_number(ground_alpha_m2_s);
    const double r_b = as_number(borehole_radius_m), t = as_number(time_s);
    return line_source(k, alpha, r_b, t);
}

double short_pulse_resistance(nb::handle ground_k_w_mk, nb::handle design_pulse_s, nb::handle short_pulse_s) {
    const double k = as_number(ground_k_w_mk), t_long = as_number(design_pulse_s), t_short = as_number(short_pulse_s);
    return bk::short_pulse_resistance(k, t_long, t_short);
}

// ------------------------------------------------------------ G-factor

double g_cs(nb::handle fo) { return bk::cylinder_function(as_number(fo)); }

// g_factor of one float, through the module's _g_cs below the asymptote.
double g_of(double fo) {
    if (fo >= bk::kAsymptoteFo) return bk::line_source_g(fo, euler_gamma());
    nb::object cylinder = mod("_g_cs");
    if (is_native(cylinder, "_g_cs")) return bk::cylinder_function(fo) / (2.0 * kPi);
    return as_number(cylinder(nb::float_(fo))) / (2.0 * kPi);
}

// The module's g_factor (or its replacement) at one Fourier number.
double call_g_factor(double fo) {
    nb::object fn = mod("g_factor");
    if (is_native(fn, "g_factor")) return g_of(fo);
    return as_number(fn(nb::float_(fo)));
}

// Elementwise over an array: the integrals run without the GIL and hear
// Ctrl-C between two values.
nb::object g_factor_array(nb::handle fo) {
    Float64View view(fo);
    // Our own copy: with the GIL released, another thread may write the
    // caller's array after the values were checked, and a replaced _g_cs may
    // resize it. The result has the shape the array had when it was read.
    const std::vector<double> values(view.data(), view.data() + view.size());
    nb::object shape = attr_of(view.array(), "shape");
    std::vector<double> out(values.size());
    nb::object cylinder = mod("_g_cs");
    if (is_native(cylinder, "_g_cs")) {
        bool any_asymptote = false;
        for (double v : values) any_asymptote = any_asymptote || v >= bk::kAsymptoteFo;
        const double gamma = any_asymptote ? euler_gamma() : 0.0;
        ReleasedGil gil;
        bk::g_factor_many(values.data(), out.data(), values.size(), gamma, gil);
    } else {
        SignalPoll poll;
        for (std::size_t i = 0; i < values.size(); ++i) {
            out[i] = g_of(values[i]);
            poll();
        }
    }
    return as_array(std::move(out)).attr("reshape")(shape);
}

nb::object g_factor(nb::handle fo) {
    if (PyObject_TypeCheck(fo.ptr(), reinterpret_cast<PyTypeObject*>(g_ndarray_type.ptr())) &&
        nb::cast<long>(attr_of(fo, "ndim")) > 0) {
        return g_factor_array(fo);
    }
    return nb::float_(g_of(as_number(fo)));
}

double ground_resistance_cs(nb::handle ground_k_w_mk, nb::handle ground_alpha_m2_s, nb::handle borehole_radius_m,
                            nb::handle time_s) {
    const double k = as_number(ground_k_w_mk), alpha = as_number(ground_alpha_m2_s);
    const double r_b = as_number(borehole_radius_m), t = as_number(time_s);
    if (t <= 0.0) raise_value_error("time_s = " + py_repr(t) + " <= 0");
    require_finite_ground(k, alpha, r_b, t);
    const double fo = div_checked(4.0 * alpha * t, 4.0 * pow_checked(r_b, 2.0));
    const double g = call_g_factor(fo);
    return finite_result("ground_resistance_cs", div_checked(g, k), " m·K/W", {{"G(Fo)", g}, {"ground_k_w_mk", k}});
}

// ------------------------------------------------- line-source sizing

template <typename Native, std::size_t N, std::size_t... I>
double apply_numbers(Native native, const std::array<double, N>& v, std::index_sequence<I...>) {
    return native(v[I]...);
}

// fn(*args) for one of the module's functions of plain numbers, fn looked up
// by the caller before it read the arguments (Python's order for a call):
// the C++ kernel while fn is the module's own, with the arguments converted
// left to right, else the replacement called with the objects given.
template <typename Native, typename... Args>
nb::object call_own(nb::handle fn, const char* name, Native native, const Args&... args) {
    if (is_native(fn, name)) {
        const std::array<double, sizeof...(Args)> values{as_number(args)...};  // braced: in order
        return nb::float_(apply_numbers(native, values, std::index_sequence_for<Args...>{}));
    }
    return fn(args...);
}

nb::object brumelt_sizing(nb::handle inp) {
    nb::object rb_obj = attr_of(inp, "borehole_resistance_m_kw");
    if (rb_obj.is_none()) {
        nb::object fn = mod("borehole_resistance");
        nb::object r_b = attr_of(inp, "borehole_radius_m");
        nb::object d_out = attr_of(inp, "pipe_d_out_m");
        nb::object d_in = attr_of(inp, "pipe_d_in_m");
        nb::object k_pipe = attr_of(inp, "pipe_k_w_mk");
        nb::object k_grout = attr_of(inp, "grout_k_w_mk");
        nb::object h = attr_of(inp, "fluid_h_w_m2k");
        rb_obj = call_own(fn, "borehole_resistance", bk::borehole_resistance, r_b, d_out, d_in, k_pipe, k_grout, h);
    }
    const double t_long = as_number(attr_of(inp, "design_pulse_days")) * 86400.0;
    const double t_short = as_number(attr_of(inp, "short_pulse_hours")) * 3600.0;
    const nb::object t_long_obj = nb::float_(t_long), t_short_obj = nb::float_(t_short);

    // One R_g serves both modes.
    nb::object ils = mod("ground_resistance_ils");
    nb::object k = attr_of(inp, "ground_k_w_mk");
    nb::object alpha = attr_of(inp, "ground_alpha_m2_s");
    nb::object r_b_obj = attr_of(inp, "borehole_radius_m");
    nb::object rg_obj = call_own(ils, "ground_resistance_ils", line_source, k, alpha, r_b_obj, t_long_obj);
    nb::object short_pulse = mod("short_pulse_resistance");
    nb::object rsp_obj = call_own(short_pulse, "short_pulse_resistance", bk::short_pulse_resistance,
                                  attr_of(inp, "ground_k_w_mk"), t_long_obj, t_short_obj);

    const double t_max = as_number(attr_of(inp, "design_fluid_max_c"));
    const double t_0 = as_number(attr_of(inp, "ground_temp_c"));
    const double t_min = as_number(attr_of(inp, "design_fluid_min_c"));
    // NaN would pass the bracketing test below and give NaN lengths.
    require_finite("design_fluid_max_c", t_max);
    require_finite("ground_temp_c", t_0);
    require_finite("design_fluid_min_c", t_min);
    const double dt_c = t_max - t_0;
    const double dt_h = t_0 - t_min;
    if (dt_c <= 0.0 || dt_h <= 0.0) {
        raise_value_error("design fluid temperatures must bracket the ground temperature (t_max > T_0 > t_min)");
    }

    const double r_b = as_number(rb_obj), r_g = as_number(rg_obj), r_sp = as_number(rsp_obj);
    // Q then F for each mode, as 1000.0 * Q * (R_b + R_g * F + R_sp) / dT reads them.
    const double q_c = as_number(attr_of(inp, "peak_cooling_rejection_kw"));
    const double l_c = bk::line_source_length(q_c, r_b, r_g, as_number(attr_of(inp, "running_fraction_cooling")),
                                              r_sp, dt_c);
    const double q_h = as_number(attr_of(inp, "peak_heating_extraction_kw"));
    const double l_h = bk::line_source_length(q_h, r_b, r_g, as_number(attr_of(inp, "running_fraction_heating")),
                                              r_sp, dt_h);
    const double required = l_h > l_c ? l_h : l_c;

    nb::object depth_obj = attr_of(inp, "borehole_depth_m");
    if (!py_truth(depth_obj)) depth_obj = nb::float_(100.0);
    const double depth = as_number(depth_obj);
    // math.ceil's own errors for a NaN or infinite required length.
    const double boreholes = ceil_checked(div_checked(required, depth));
    nb::object count = boreholes < 1.0 ? nb::int_(1) : int_from_whole(boreholes);
    const char* mode = l_c >= l_h ? "cooling" : "heating";

    // The length that does not govern (and the values reported beside the
    // lengths) never went through math.ceil.
    require_finite("borehole_resistance_m_kw", r_b);
    require_finite("ground_resistance_cooling_m_kw", r_g);
    require_finite("short_pulse_resistance_m_kw", r_sp);
    require_finite("cooling_length_m", l_c);
    require_finite("heating_length_m", l_h);
    require_finite("borehole_depth_m", depth);

    nb::dict fields;
    fields["borehole_resistance_m_kw"] = rb_obj;
    fields["ground_resistance_cooling_m_kw"] = rg_obj;
    fields["ground_resistance_heating_m_kw"] = rg_obj;
    fields["short_pulse_resistance_m_kw"] = rsp_obj;
    fields["cooling_length_m"] = nb::float_(l_c);
    fields["heating_length_m"] = nb::float_(l_h);
    fields["required_length_m"] = nb::float_(required);
    fields["governing_mode"] = nb::str(mode);
    fields["borehole_depth_m"] = depth_obj;
    fields["number_of_boreholes"] = count;
    nb::object result = nb::steal(PyObject_Call(mod("GroundSourceResult").ptr(), nb::tuple().ptr(), fields.ptr()));
    if (!result.is_valid()) throw nb::python_error();
    return result;
}

// ------------------------------------------------- three-pulse length

double optional_number(nb::handle value, double absent) { return value.is_none() ? absent : as_number(value); }

double packaged_default(nb::handle value, const char* key) {
    if (!value.is_none()) return as_number(value);
    return py_float(item(mod("_GSHP_ENG"), key));
}

nb::dict borefield_length(nb::handle qlc_kw, nb::handle qlh_kw, nb::handle cop_c, nb::handle cop_h, nb::handle plfm,
                          nb::handle eflh_c_h, nb::handle eflh_h_h, nb::handle k_ground_w_mk,
                          nb::handle alpha_m2_day, nb::handle t_ground_c, nb::handle t_wi_c, nb::handle t_wo_c,
                          nb::handle fsc, nb::handle rb, nb::handle capacity_kw, nb::handle t_wh_c,
                          nb::handle t_wh_out_c, nb::handle bore_diameter_m, nb::handle years,
                          nb::handle month_days, nb::handle peak_hours, nb::handle tp_c) {
    bk::ThreePulseInput in{};
    in.qlc_kw = as_number(qlc_kw);
    in.qlh_kw = as_number(qlh_kw);
    in.cop_c = as_number(cop_c);
    in.cop_h = as_number(cop_h);
    in.plfm = as_number(plfm);
    in.eflh_c_h = as_number(eflh_c_h);
    in.eflh_h_h = as_number(eflh_h_h);
    in.k_ground_w_mk = as_number(k_ground_w_mk);
    in.alpha_m2_day = as_number(alpha_m2_day);
    in.t_ground_c = as_number(t_ground_c);
    in.t_wi_c = as_number(t_wi_c);
    in.t_wo_c = as_number(t_wo_c);
    in.fsc = as_number(fsc);
    in.years = as_number(years);
    in.month_days = as_number(month_days);
    in.peak_hours = as_number(peak_hours);
    const bool capacity_given = !capacity_kw.is_none();
    const double capacity = capacity_given ? as_number(capacity_kw) : 0.0;
    in.t_wh_c = optional_number(t_wh_c, 0.0);
    in.t_wh_out_c = optional_number(t_wh_out_c, 5.0);
    in.tp_c = optional_number(tp_c, 0.0);

    bk::check_three_pulse_arguments(in);
    in.capacity_kw = capacity_given ? capacity : py_max2(in.qlc_kw, in.qlh_kw);
    if (in.capacity_kw <= 0.0) raise_value_error("capacity must be > 0");
    in.rb = packaged_default(rb, "gshp_default_borehole_resistance_w_mk");
    in.bore_diameter_m = packaged_default(bore_diameter_m, "gshp_bore_diameter_m");

    const bk::HeatRates q = bk::three_pulse_heat_rates(in);
    const bk::PulseFouriers fo = bk::three_pulse_fouriers(in);
    const double g_f = call_g_factor(fo.fo_f);
    const double g_1 = call_g_factor(fo.fo_1);
    const double g_2 = call_g_factor(fo.fo_2);
    const bk::ThreePulseLengths len = bk::three_pulse_lengths(in, q, g_f, g_1, g_2);

    const std::pair<const char*, double> entries[] = {
        {"cooling_length_m", len.cooling_m},
        {"heating_length_m", len.heating_m},
        {"design_length_m", py_max2(len.cooling_m, len.heating_m)},
        {"qcond_kw", -q.qcond / 1000.0},
        {"qevap_kw", q.qevap / 1000.0},
        {"qa_kw", q.qa / 1000.0},
        {"rga", len.rga},
        {"rgm", len.rgm},
        {"rgst", len.rgst},
        {"rb", in.rb},
        {"fsc", in.fsc},
        {"plfm", in.plfm},
        {"g_f", g_f},
        {"g_1", g_1},
        {"g_2", g_2},
        {"fo_f", fo.fo_f},
        {"fo_1", fo.fo_1},
        {"fo_2", fo.fo_2},
    };
    for (const auto& [key, value] : entries) require_finite(key, value);
    nb::dict out;
    for (const auto& [key, value] : entries) out[key] = nb::float_(value);
    return out;
}

}  // namespace

PELORAND_MODULE(brumelt, m) {
    install_error_translator();
    g_module.bind(m);
    m.doc() =
        "Vertical ground-source borefield sizing: borehole, line-source and short-pulse resistances, the "
        "line-source bore length (brumelt_sizing), the cylindrical-source G-factor and the three-pulse bore "
        "length (borefield_length).";

    // Imports. SciPy's quad and Bessel functions are the reference the G-factor
    // kernel reproduces; they are imported so that the module needs what a
    // Python version of it would.
    m.attr("math") = import_now("math");
    import_into(m, "pydantic", {"BaseModel", "ConfigDict", "Field", "field_validator"});
    import_into(m, "scipy.integrate", {"quad"});
    import_into(m, "scipy.special", {"j0", "j1", "y0", "y1"});
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values", "load_thermal_table"});
    nb::object models = import_now(kModelsModule);
    g_ndarray_type.set(import_now("numpy").attr("ndarray"));

    m.def("_pydantic_ignored_types", &pydantic_ignored_types,
          "Types that the models never take for fields: property, Python functions and this module's functions.");
    finish_module(m);  // the models below see the function type the module ends with

    set_all(m, {"GroundSourceInput", "GroundSourceResult", "GROUND_TYPES", "load_ground_properties",
                "borehole_resistance", "ground_resistance_ils", "short_pulse_resistance", "g_factor",
                "ground_resistance_cs", "borefield_length", "brumelt_sizing"});
    m.attr("_EULER_GAMMA") = 0.5772156649015329;

    nb::object eng = attr_of(m, "load_key_values")("heat_pump_engineering");
    m.attr("_ENG") = eng;
    nb::object ignored = attr_of(m, "_pydantic_ignored_types")();
    m.attr("GroundSourceInput") = attr_of(models, "input_model")(eng, ignored, kModuleName);
    m.attr("GroundSourceResult") = attr_of(models, "result_model")(ignored, kModuleName);

    m.def("borehole_resistance", &borehole_resistance, "borehole_radius_m"_a.none(), "pipe_d_out_m"_a.none(),
          "pipe_d_in_m"_a.none(), "pipe_k_w_mk"_a.none(), "grout_k_w_mk"_a.none(), "fluid_h_w_m2k"_a.none(),
          "Borehole resistance R_b (m·K/W) of a single U-tube: inside film, pipe wall and grout annulus.");
    m.def("ground_resistance_ils", &ground_resistance_ils, "ground_k_w_mk"_a.none(), "ground_alpha_m2_s"_a.none(),
          "borehole_radius_m"_a.none(), "time_s"_a.none(),
          "Infinite line-source ground resistance R_g (m·K/W) after a pulse of time_s seconds "
          "(long-time form, valid for 4αt/r_b² > 1).");
    m.def("short_pulse_resistance", &short_pulse_resistance, "ground_k_w_mk"_a.none(), "design_pulse_s"_a.none(),
          "short_pulse_s"_a.none(),
          "Short-pulse resistance R_sp = ln(design_pulse_s / short_pulse_s) / (4π·k) in m·K/W.");
    m.def("load_ground_properties", &load_ground_properties, "soil_type"_a.none(),
          "Conductivity, its range, density, diffusivity (m²/day) and source of a soil type of the "
          "ground_properties table.");

    nb::list types;
    for (nb::handle row : attr_of(m, "load_thermal_table")("ground_properties")) types.append(item(row, "soil_type"));
    if (PyList_Sort(types.ptr()) < 0) throw nb::python_error();
    m.attr("GROUND_TYPES") = nb::tuple(types);

    m.attr("_GSHP_ENG") = attr_of(m, "load_key_values")("heat_pump_engineering");

    m.def("_g_cs", &g_cs, "fo"_a.none(), "Cylindrical-source function G_cs(Fo) = 2π·G(Fo).");
    m.def("g_factor", &g_factor, "fo"_a.none(),
          "Cylindrical-source G-factor G(Fo); the line-source asymptote from Fo = 100 on. A NumPy array of "
          "Fourier numbers gives an array of G-factors of the same shape.");
    m.def("ground_resistance_cs", &ground_resistance_cs, "ground_k_w_mk"_a.none(), "ground_alpha_m2_s"_a.none(),
          "borehole_radius_m"_a.none(), "time_s"_a.none(),
          "Cylindrical-source ground resistance G(Fo)/k (m·K/W) with Fo = α·t/r_b².");
    m.def("borefield_length", &borefield_length, nb::kw_only(), "qlc_kw"_a.none(), "qlh_kw"_a.none(),
          "cop_c"_a.none(), "cop_h"_a.none(), "plfm"_a.none(), "eflh_c_h"_a.none(), "eflh_h_h"_a.none(),
          "k_ground_w_mk"_a.none(), "alpha_m2_day"_a.none(), "t_ground_c"_a.none(), "t_wi_c"_a.none(),
          "t_wo_c"_a.none(), "fsc"_a.none(), "rb"_a.none() = nb::none(), "capacity_kw"_a.none() = nb::none(),
          "t_wh_c"_a.none() = nb::none(), "t_wh_out_c"_a.none() = nb::none(),
          "bore_diameter_m"_a.none() = nb::none(), "years"_a.none() = 10, "month_days"_a.none() = 30.0,
          "peak_hours"_a.none() = 4.0, "tp_c"_a.none() = nb::none(),
          "Total bore length (m) by the three-pulse method (annual, monthly and peak pulses with "
          "cylindrical-source G-factors), with every intermediate of the method.");
    m.def("brumelt_sizing", &brumelt_sizing, "inp"_a.none(),
          "Line-source sizing of a borefield: cooling and heating bore lengths, the governing mode and the "
          "number of boreholes, as a GroundSourceResult.");

    nb::dict own;
    for (const char* name :
         {"borehole_resistance", "ground_resistance_ils", "short_pulse_resistance", "_g_cs", "g_factor"}) {
        own[name] = m.attr(name);
    }
    register_own_operations(m, own);
}
