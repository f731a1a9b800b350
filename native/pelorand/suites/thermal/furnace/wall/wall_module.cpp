// pelorand.suites.thermal.furnace.wall: steady heat loss through the
// multilayer refractory wall of a furnace (flat or cylindrical), with an
// optional two-dimensional finite-element analysis through the outside
// backend and a one-dimensional fall-back when it is missing or fails.
//
// The module's helpers and the calculator's methods are reached through the
// module namespace and through `self` at every call, so patches and
// subclasses see the same calls a Python module would make; the arithmetic
// is in wall_kernels.cpp.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "common/finite.hpp"
#include "common/input_state.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"
#include "common/type_checks.hpp"
#include "wall_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace wk = pelorand::wall;

namespace {

constexpr const char* kModuleName = "pelorand.suites.thermal.furnace.wall";
constexpr const char* kBackendModule = "pelorand.core.fem_thermal_2d";

// Instances keep `_input` in their __dict__, as a Python class would.
struct FurnaceWall {};

ModuleNamespace g_module;

nb::object mod(const char* name) { return g_module.get(name); }

[[noreturn]] void raise_wall_error(const std::string& message) {
    PyErr_SetString(mod("WallError").ptr(), message.c_str());
    throw nb::python_error();
}

double wall_float(nb::handle value, const std::string& name) { return finite_float_equals(value, name, mod("WallError").ptr()); }

// ------------------------------------------------------------------ layers

// The layer list, checked, as a plain object: iterating an nb::list would
// hand out borrowed items up to the length it started with, whereas a
// Python loop takes each item in turn and sees the list as it stands.
nb::object as_list(nb::handle layers) {
    require_type(layers, PyList_Check(layers.ptr()), "wall_layers must be a list of layer dicts");
    return nb::borrow(layers);
}

std::string layer_field(std::size_t j, const char* key) {
    return "wall_layers[" + std::to_string(j) + "]['" + key + "']";
}

double layer_value(nb::handle layer, std::size_t j, const char* key) {
    return wall_float(item(layer, key), layer_field(j, key));
}

// Every layer's thickness and conductivity, read by key and converted, in
// a Python loop's order: a conversion that shortens or extends the list ends
// or extends the loop, and each layer is held while it is read.
std::vector<wk::Layer> read_layers(nb::handle layers) {
    nb::object list = as_list(layers);
    std::vector<wk::Layer> out;
    std::size_t j = 0;
    for (nb::handle layer : list) {
        const double t = layer_value(layer, j, "thickness_m");
        const double k = layer_value(layer, j, "k_W_mK");
        out.push_back({t, k});
        ++j;
    }
    return out;
}

std::vector<double> read_thicknesses(nb::handle layers) {
    nb::object list = as_list(layers);
    std::vector<double> out;
    std::size_t j = 0;
    for (nb::handle layer : list) out.push_back(layer_value(layer, j++, "thickness_m"));
    return out;
}

// ------------------------------------------------------- module functions

// emissivity * _SIGMA * (T_inner + 273.15) ** 3 + _H_CONV_INNER, its terms
// read in that order (arithmetic on the arguments: None or a string is a
// TypeError, as in Python).
double inner_combined_h(nb::handle t_inner, nb::handle emissivity) {
    const double eps = as_number(emissivity);
    const double sigma = as_number(mod("_SIGMA"));
    const double t = as_number(t_inner);
    const double h_conv = as_number(mod("_H_CONV_INNER"));
    return wk::inner_combined_h(t, eps, sigma, h_conv);
}

// Python's sum over no layers is the int 0.
nb::object flat_resistances(nb::handle layers) {
    const std::vector<wk::Layer> l = read_layers(layers);
    if (l.empty()) return nb::int_(0);
    return nb::float_(wk::flat_resistance(l));
}

// r_inner takes part in the arithmetic only when there is a layer.
nb::object cyl_resistances(nb::handle layers, nb::handle r_inner) {
    const std::vector<wk::Layer> l = read_layers(layers);
    if (l.empty()) return nb::int_(0);
    return nb::float_(wk::cyl_resistance(l, as_number(r_inner)));
}

// ------------------------------------------------------------- solutions

double emissivity_of(nb::handle self) {
    return wall_float(attr_of(attr_of(self, "_input"), "inner_emissivity"), "inner_emissivity");
}

double film_coefficient(nb::handle self, double t_inner) {
    nb::object combined_h = mod("_inner_combined_h");
    return as_number(combined_h(t_inner, emissivity_of(self)));
}

// A wall solution is never reported with NaN or infinite figures.
void check_solution(double q, double t_si, double t_so, const Float64View& profile) {
    bool finite = std::isfinite(q) && std::isfinite(t_si) && std::isfinite(t_so);
    for (std::size_t j = 0; j < profile.size(); ++j) finite = finite && std::isfinite(profile.data()[j]);
    if (!finite) {
        raise_wall_error("wall solution is not finite (heat_flux = " + py_repr(q) + ", inner_surface_temp = " +
                         py_repr(t_si) + ", outer_surface_temp = " + py_repr(t_so) + "): check the wall inputs");
    }
}

nb::object wall_result(double t_so, double q, double t_si, nb::object profile, bool used_fem) {
    check_solution(q, t_si, t_so, Float64View(profile));
    return mod("WallResult")("outer_surface_temp"_a = t_so, "heat_flux"_a = q, "inner_surface_temp"_a = t_si,
                             "temp_profile"_a = profile, "used_fem"_a = used_fem);
}

// The solutions take their temperatures and outer coefficient as objects
// and convert each with float() where they first use it; run() hands them
// floats already.
nb::object flat_profile(nb::handle layers, nb::handle t_surf_inner, nb::handle q) {
    const std::vector<wk::Layer> l = read_layers(layers);
    const double t_si = py_float(t_surf_inner);
    // q takes part only in the layers' drops.
    return as_array(wk::flat_profile(l, t_si, l.empty() ? 0.0 : py_float(q)));
}

nb::object flat(nb::handle self, nb::handle layers, nb::handle t_inner_obj, nb::handle t_amb_obj,
                nb::handle h_outer_obj) {
    const double t_inner = py_float(t_inner_obj);
    const double h_i = film_coefficient(self, t_inner);
    const double r_cond = as_number(mod("_flat_resistances")(layers));
    const double h_outer = py_float(h_outer_obj);
    const double t_amb = py_float(t_amb_obj);
    const wk::Solution s = wk::flat_solution(t_inner, t_amb, h_i, r_cond, h_outer);
    nb::object profile = attr_of(self, "_flat_profile")(layers, s.t_si, s.q);
    return wall_result(s.t_so, s.q, s.t_si, profile, false);
}

nb::object cylindrical(nb::handle self, nb::handle layers, nb::handle t_inner_obj, nb::handle t_amb_obj,
                       nb::handle h_outer_obj) {
    nb::object input = attr_of(self, "_input");
    nb::object d_obj = attr_of(input, "wall_diameter_m");
    const double d = py_truth(d_obj) ? wall_float(d_obj, "wall_diameter_m") : 0.0;
    const double d_in = d - 2.0 * wk::total_thickness(read_thicknesses(layers));
    if (d_in <= 0.0) raise_wall_error("cylindrical wall: wall_diameter_m too small for the layer stack");
    const double r_in = d_in / 2.0;
    const double t_inner = py_float(t_inner_obj);
    const double h_i = film_coefficient(self, t_inner);
    const double r_cond = as_number(mod("_cyl_resistances")(layers, r_in));
    const double r_out = r_in + wk::total_thickness(read_thicknesses(layers));
    const double h_outer = py_float(h_outer_obj);
    const double t_amb = py_float(t_amb_obj);
    const wk::Solution s = wk::cyl_solution(t_inner, t_amb, h_i, r_cond, h_outer, r_in, r_out);
    nb::object l_obj = attr_of(input, "wall_length_m");
    const double length = py_truth(l_obj) ? wall_float(l_obj, "wall_length_m") : 1.0;
    const double flux = wk::cyl_outer_flux(s.q, r_out, length);
    nb::object profile = as_array(wk::cyl_profile(read_layers(layers), r_in, s.t_si, s.q));
    return wall_result(s.t_so, flux, s.t_si, profile, false);
}

nb::object backend_class() { return import_from(import_now(kBackendModule), "ThermalBridge2D"); }

nb::object fem_available() { return attr_of(backend_class(), "is_available")(); }

nb::object fem_analysis(nb::handle self, nb::handle layers_obj, nb::handle t_inner_obj, nb::handle t_amb_obj,
                        nb::handle h_outer_obj) {
    nb::object bridge_cls = backend_class();
    const double t_inner = py_float(t_inner_obj);
    const double h_i = film_coefficient(self, t_inner);
    const double width = 1.0;
    const std::vector<double> thicknesses = read_thicknesses(layers_obj);
    nb::object layers = as_list(layers_obj);
    // The section's thickness is Python's sum: the int 0 for no layers.
    nb::object s_obj = py_sum(thicknesses);
    const double s = thicknesses.empty() ? 0.0 : wk::total_thickness(thicknesses);

    nb::list wall_layers, materials;
    std::size_t j = 0;
    for (nb::handle entry : layers) {
        nb::dict layer;
        layer["thickness"] = layer_value(entry, j, "thickness_m");
        layer["material"] = "__layer_" + std::to_string(j++) + "__";
        wall_layers.append(layer);
    }
    nb::dict geometry;
    geometry["width"] = width;
    geometry["thickness"] = s_obj;
    geometry["nx"] = 40;
    geometry["ny"] = 40;
    geometry["wall_layers"] = wall_layers;
    j = 0;
    for (nb::handle entry : layers) {
        nb::dict material;
        material["name"] = "__layer_" + std::to_string(j) + "__";
        material["k"] = layer_value(entry, j++, "k_W_mK");
        materials.append(material);
    }

    const double t_amb = py_float(t_amb_obj);
    const double h_outer = py_float(h_outer_obj);
    nb::object result;
    try {
        nb::object bridge = bridge_cls();
        result = attr_of(bridge, "compute_psi_value")(geometry, materials, "T_indoor"_a = t_inner,
                                                      "T_outdoor"_a = t_amb, "h_inner"_a = h_i,
                                                      "h_outer"_a = h_outer, "use_fem"_a = true);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        warn(PyExc_UserWarning, "2D FEM wall analysis failed (" + py_str(e.value()) + "); falling back to 1D");
        return attr_of(self, "_flat")(layers, t_inner_obj, t_amb_obj, h_outer_obj);
    }
    const double q = as_number(attr_of(result, "heat_flux_2d")) / py_max2(width * s * 1.0, 1e-12);
    const double t_so = t_amb + div_checked(q, h_outer);
    const double t_si = t_inner - div_checked(q, h_i);
    nb::object profile = attr_of(self, "_flat_profile")(layers, t_si, q);
    return wall_result(t_so, q, t_si, profile, true);
}

// ------------------------------------------------------------------- run

nb::object run(nb::handle self) {
    nb::object input = attr_of(self, "_input");
    nb::object layers = attr_of(input, "wall_layers");
    nb::object t_gas = attr_of(input, "operating_temperature");
    nb::object t_amb = attr_of(input, "ambient_temp");
    nb::object h_outer = attr_of(input, "outer_ostivar_coeff");
    if (py_compare(h_outer, nb::int_(0), Py_LE)) raise_wall_error("outer_ostivar_coeff = " + py_str(h_outer) + " <= 0");
    // NaN passes the test above; no wall figure can come from it.
    const double h_o = wall_float(h_outer, "outer_ostivar_coeff");
    const double t_g = wall_float(t_gas, "operating_temperature");
    const double t_a = wall_float(t_amb, "ambient_temp");

    if (py_truth(attr_of(input, "use_fem_wall"))) {
        if (py_truth(attr_of(self, "_fem_available")())) return attr_of(self, "_fem_analysis")(layers, t_g, t_a, h_o);
        warn(PyExc_UserWarning,
             "use_fem_wall=true but FEniCSx is unavailable: falling back to 1D wall analysis "
             "(install pelorand[fem] for 2D FEM)");
    }
    if (py_equals(attr_of(input, "wall_geometry"), "cylindrical")) {
        return attr_of(self, "_cylindrical")(layers, t_g, t_a, h_o);
    }
    return attr_of(self, "_flat")(layers, t_g, t_a, h_o);
}

nb::object wall_heat_loss(nb::handle design_input) { return attr_of(mod("FurnaceWall")(design_input), "run")(); }

// A frozen dataclass: immutable fields in this order, equality and repr as
// any dataclass.
nb::object make_wall_result() {
    nb::object dataclasses = import_now("dataclasses");
    nb::object np = import_now("numpy");
    nb::object builtins = import_now("builtins");
    nb::object fields = nb::make_tuple(nb::make_tuple("outer_surface_temp", builtins.attr("float")),
                                       nb::make_tuple("heat_flux", builtins.attr("float")),
                                       nb::make_tuple("inner_surface_temp", builtins.attr("float")),
                                       nb::make_tuple("temp_profile", np.attr("ndarray")),
                                       nb::make_tuple("used_fem", builtins.attr("bool")));
    nb::object cls = dataclasses.attr("make_dataclass")("WallResult", fields, "frozen"_a = true);
    cls.attr("__module__") = kModuleName;
    cls.attr("__doc__") =
        "Steady wall loss of a furnace: outer and inner surface temperatures (°C), heat flux (W/m²; on the "
        "outer surface for a cylinder), the temperature at every layer interface from the hot face out (°C), "
        "and whether the 2D backend produced it.";
    return cls;
}

}  // namespace

PELORAND_MODULE(wall, m) {
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") =
        "Steady heat loss through the multilayer refractory wall of a furnace: flat and cylindrical series "
        "resistances, the interface temperatures, and an optional 2D finite-element section.";

    m.attr("math") = import_now("math");
    m.attr("warnings") = import_now("warnings");
    m.attr("np") = import_now("numpy");
    import_into(m, "pelorand.data.thermal_data_loader", {"load_key_values"});
    import_into(m, "pelorand.suites.thermal.furnace.models", {"FurnaceDesignInput"});

    set_all(m, {"WallResult", "FurnaceWall", "wall_heat_loss"});

    m.attr("_SIGMA") = 5.670374419e-8;
    // The packaged table is read once; a missing table or key fails the import.
    nb::object eng = m.attr("load_key_values")("furnace_engineering");
    m.attr("_FUR_ENG") = eng;
    m.attr("_H_CONV_INNER") = py_float(item(eng, "furnace_inner_h_conv_w_m2k"));

    PyObject* wall_error = PyErr_NewExceptionWithDoc(
        "pelorand.suites.thermal.furnace.wall.WallError",
        "A wall definition that no steady solution can come from (non-positive outer coefficient, a cylinder "
        "too small for its layers, non-finite inputs).",
        PyExc_ValueError, nullptr);
    if (!wall_error) throw nb::python_error();
    m.attr("WallError") = nb::steal(wall_error);
    m.attr("WallResult") = make_wall_result();

    m.def("_flat_resistances", &flat_resistances, "layers"_a.none(),
          "Flat conduction resistance Σ t/k of the layers, m²·K/W (0 for no layers).");
    m.def("_cyl_resistances", &cyl_resistances, "layers"_a.none(), "r_inner"_a.none(),
          "Cylindrical conduction resistance per metre of length from the radius r_inner outwards, m·K/W.");
    m.def("_inner_combined_h", &inner_combined_h, "T_inner"_a.none(), "emissivity"_a.none(),
          "Inner combined film coefficient, W/(m²·K): ε·σ·(T + 273.15)³ plus the convective part.");

    auto cls = bind_class<FurnaceWall>(m, "FurnaceWall", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                       "Steady conduction loss through the wall of one furnace design.");
    cls.def("__init__", &keep_input, "design_input"_a.none());
    instance_state(cls);
    cls.def("run", &run, "The WallResult of the input's wall: 2D section when asked for and available, else "
                         "the flat or cylindrical solution.");
    // Every argument is any object: a list is checked by the layer reader with
    // its own message, the numbers are converted where they are used.
    cls.def("_flat", &flat, "layers"_a.none(), "t_inner"_a.none(), "t_amb"_a.none(), "h_outer"_a.none());
    cls.def("_cylindrical", &cylindrical, "layers"_a.none(), "t_inner"_a.none(), "t_amb"_a.none(),
            "h_outer"_a.none());
    cls.def("_fem_analysis", &fem_analysis, "layers"_a.none(), "t_inner"_a.none(), "t_amb"_a.none(),
            "h_outer"_a.none());
    cls.def("_flat_profile", [](nb::handle, nb::handle layers, nb::handle t_surf_inner, nb::handle q) {
                return flat_profile(layers, t_surf_inner, q);
            }, "layers"_a.none(), "t_surf_inner"_a.none(), "q"_a.none());
    cls.def_static("_fem_available", &fem_available);

    m.def("wall_heat_loss", &wall_heat_loss, "design_input"_a.none(), "FurnaceWall(design_input).run().");
}
