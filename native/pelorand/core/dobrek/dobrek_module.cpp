// pelorand.core.dobrek: the vial heat-transfer coefficient Kv(P).
//
// The operations are static methods of VialHeatTransferModel, and the
// composite ones reach the others through the class at call time, so a caller
// who replaces one of them (a spy, a different gas law) changes the composite
// result. While an operation is still the module's own, the C++ kernel is
// called directly instead of going through the interpreter.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/arrays.hpp"
#include "common/float64_buffer.hpp"
#include "common/pyhelpers.hpp"
#include "dobrek_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace dk = pelorand::dobrek;

namespace {

struct VialHeatTransferModel {};

ModuleNamespace g_module;

nb::object class_op(const char* name) { return attr_of(g_module.get("VialHeatTransferModel"), name); }

bool is_native(const nb::object& fn, const char* name) { return is_own_operation(g_module, fn, name); }

// table[gas] with the dict's own KeyError.
double table_value(const char* table, nb::handle gas) {
    nb::object value = nb::steal(PyObject_GetItem(g_module.get(table).ptr(), gas.ptr()));
    if (!value.is_valid()) throw nb::python_error();
    return as_number(value);
}

double gas_thermal_conductivity(nb::handle temperature, nb::handle gas) {
    const double t = as_number(temperature);
    return dk::gas_thermal_conductivity(t, table_value("_K_GAS_REF", gas));
}

double mean_free_path(nb::handle pressure, nb::handle temperature, nb::handle gas) {
    const double p = as_number(pressure);
    const double t = as_number(temperature);
    return dk::mean_free_path(p, t, table_value("_GAS_DIAMETER", gas));
}

double gas_conductance(nb::handle pressure, nb::handle gap_distance, nb::handle temperature, nb::handle gas,
                       nb::handle accommodation) {
    // Every number converted on entry, in parameter order (gas is a table key).
    as_number(pressure);
    const double gap = as_number(gap_distance);
    as_number(temperature);
    const double acc = as_number(accommodation);

    double lambda;
    nb::object mfp = class_op("mean_free_path");
    if (is_native(mfp, "mean_free_path")) {
        lambda = mean_free_path(pressure, temperature, gas);
    } else {
        lambda = as_number(mfp(pressure, temperature, gas));
    }
    double k_gas;
    nb::object gtc = class_op("gas_thermal_conductivity");
    if (is_native(gtc, "gas_thermal_conductivity")) {
        k_gas = gas_thermal_conductivity(temperature, gas);
    } else {
        k_gas = as_number(gtc(temperature, gas));
    }
    return dk::gas_conductance_from(lambda, k_gas, gap, acc);
}

double contact_conductance(nb::handle contact_fraction, nb::handle k_glass, nb::handle glass_thickness) {
    const double fraction = as_number(contact_fraction);
    const double k = as_number(k_glass);
    return dk::contact_conductance(fraction, k, as_number(glass_thickness));
}

double radiation_conductance(nb::handle emissivity_bottom, nb::handle emissivity_shelf, nb::handle temperature) {
    const double bottom = as_number(emissivity_bottom);
    const double shelf = as_number(emissivity_shelf);
    return dk::radiation_conductance(bottom, shelf, as_number(temperature));
}

// Arguments of the composite coefficient, as the caller's objects.
struct VialArgs {
    nb::object P_chamber;
    nb::object contact_fraction = nb::float_(0.005);
    nb::object gap_distance = nb::float_(5e-4);
    nb::object gas = nb::str("N2");
    nb::object emissivity_bottom = nb::float_(0.9);
    nb::object emissivity_shelf = nb::float_(0.9);
    nb::object T_shelf = nb::float_(-20.0);
    nb::object T_vial_bottom = nb::float_(-25.0);
    nb::object k_glass = nb::float_(1.0);
    nb::object glass_thickness = nb::float_(0.001);
    nb::object accommodation = nb::float_(0.9);

    // Fills the optional arguments from keywords; false when a keyword is not
    // one of them (the caller then lets the real signature raise).
    bool set_keywords(const nb::dict& kwargs) {
        for (auto [key, value] : kwargs) {
            const std::string k = nb::cast<std::string>(nb::str(key));
            nb::object v = nb::borrow(value);
            if (k == "contact_fraction") contact_fraction = v;
            else if (k == "gap_distance") gap_distance = v;
            else if (k == "gas") gas = v;
            else if (k == "emissivity_bottom") emissivity_bottom = v;
            else if (k == "emissivity_shelf") emissivity_shelf = v;
            else if (k == "T_shelf") T_shelf = v;
            else if (k == "T_vial_bottom") T_vial_bottom = v;
            else if (k == "k_glass") k_glass = v;
            else if (k == "glass_thickness") glass_thickness = v;
            else if (k == "accommodation") accommodation = v;
            else return false;
        }
        return true;
    }
};

// Which operations are still the module's own, resolved once per top-level
// call; a replaced operation is called through the interpreter instead.
struct Dispatch {
    nb::object contact, gas, radiation, mfp, gtc;
    bool contact_native, gas_native, radiation_native, mfp_native, gtc_native;

    Dispatch() {
        contact = class_op("contact_conductance");
        gas = class_op("gas_conductance");
        radiation = class_op("radiation_conductance");
        mfp = class_op("mean_free_path");
        gtc = class_op("gas_thermal_conductivity");
        contact_native = is_native(contact, "contact_conductance");
        gas_native = is_native(gas, "gas_conductance");
        radiation_native = is_native(radiation, "radiation_conductance");
        mfp_native = is_native(mfp, "mean_free_path");
        gtc_native = is_native(gtc, "gas_thermal_conductivity");
    }
};

// The composite coefficient for checked, converted inputs.
double vial_coefficient_at(const VialArgs& a, const dk::VialInputs& in, const Dispatch& ops) {
    // Both temperature-dependent terms are evaluated at the mean of shelf and
    // vial-bottom temperature.
    const double t_mean = (in.T_shelf + in.T_vial_bottom) * 0.5;
    nb::object t_mean_obj;
    auto t_obj = [&]() -> nb::object& {
        if (!t_mean_obj.is_valid()) t_mean_obj = nb::float_(t_mean);
        return t_mean_obj;
    };

    const double kc = ops.contact_native
                          ? dk::contact_conductance(in.contact_fraction, in.k_glass, in.glass_thickness)
                          : as_number(ops.contact(a.contact_fraction, a.k_glass, a.glass_thickness));
    double kg;
    if (ops.gas_native && ops.mfp_native && ops.gtc_native) {
        const double lambda = dk::mean_free_path(in.P_chamber, t_mean, table_value("_GAS_DIAMETER", a.gas));
        const double k_gas = dk::gas_thermal_conductivity(t_mean, table_value("_K_GAS_REF", a.gas));
        kg = dk::gas_conductance_from(lambda, k_gas, in.gap_distance, in.accommodation);
    } else if (ops.gas_native) {
        kg = gas_conductance(a.P_chamber, a.gap_distance, t_obj(), a.gas, a.accommodation);
    } else {
        kg = as_number(ops.gas(a.P_chamber, a.gap_distance, t_obj(), a.gas, a.accommodation));
    }
    const double kr = ops.radiation_native
                          ? dk::radiation_conductance(in.emissivity_bottom, in.emissivity_shelf, t_mean)
                          : as_number(ops.radiation(a.emissivity_bottom, a.emissivity_shelf, t_obj()));
    return kc + kg + kr;
}

// Every numeric argument as a float, before anything is checked or computed.
dk::VialInputs convert_inputs(const VialArgs& a) {
    dk::VialInputs in{};
    in.P_chamber = as_number(a.P_chamber);
    in.contact_fraction = as_number(a.contact_fraction);
    in.gap_distance = as_number(a.gap_distance);
    in.emissivity_bottom = as_number(a.emissivity_bottom);
    in.emissivity_shelf = as_number(a.emissivity_shelf);
    in.T_shelf = as_number(a.T_shelf);
    in.T_vial_bottom = as_number(a.T_vial_bottom);
    in.k_glass = as_number(a.k_glass);
    in.glass_thickness = as_number(a.glass_thickness);
    in.accommodation = as_number(a.accommodation);
    return in;
}

void check_gas(nb::handle gas) {
    nb::object diameters = g_module.get("_GAS_DIAMETER");
    const int known = PySequence_Contains(diameters.ptr(), gas.ptr());
    if (known < 0) throw nb::python_error();
    if (!known) {
        nb::object supported = nb::module_::import_("builtins").attr("sorted")(diameters);
        raise_value_error("Unknown gas '" + py_str(gas) + "'. Supported: " + py_repr(supported) + ".");
    }
}

double vial_coefficient(const VialArgs& a, const Dispatch& ops) {
    const dk::VialInputs in = convert_inputs(a);
    dk::check_vial_inputs(in);
    check_gas(a.gas);
    return vial_coefficient_at(a, in, ops);
}

double vial_ostivar_coefficient(nb::object P_chamber, nb::object contact_fraction, nb::object gap_distance,
                                nb::object gas, nb::object emissivity_bottom, nb::object emissivity_shelf,
                                nb::object T_shelf, nb::object T_vial_bottom, nb::object k_glass,
                                nb::object glass_thickness, nb::object accommodation) {
    VialArgs a;
    a.P_chamber = P_chamber;
    a.contact_fraction = contact_fraction;
    a.gap_distance = gap_distance;
    a.gas = gas;
    a.emissivity_bottom = emissivity_bottom;
    a.emissivity_shelf = emissivity_shelf;
    a.T_shelf = T_shelf;
    a.T_vial_bottom = T_vial_bottom;
    a.k_glass = k_glass;
    a.glass_thickness = glass_thickness;
    a.accommodation = accommodation;
    return vial_coefficient(a, Dispatch());
}

// One Kv per pressure, element by element in iteration order; the first
// failing element's error propagates and no partial result is returned.
NumpyVector kv_vs_pressure(nb::handle P_list, nb::kwargs kwargs) {
    std::vector<double> out;
    // A one-dimensional float64 array is read from a copy taken now: the
    // coefficient, or any operation it calls, may be Python code that resizes
    // or frees the caller's array. Whether it is one is read from its buffer
    // (a subclass's dtype or ndim can claim otherwise). Anything else is
    // iterated and each element converted with float(), as the caller would.
    bool from_array = false;
    std::vector<double> values;
    nb::object iterator;
    nb::object np = nb::module_::import_("numpy");
    std::optional<std::vector<double>> array_values;
    if (nb::isinstance(P_list, np.attr("ndarray"))) array_values = float64_vector_copy(P_list);
    if (array_values) {
        values = std::move(*array_values);
        from_array = true;
        out.reserve(values.size());
    } else {
        iterator = nb::steal(PyObject_GetIter(P_list.ptr()));
        if (!iterator.is_valid()) throw nb::python_error();
    }
    std::size_t index = 0;
    auto next = [&](double& value) -> bool {
        if (from_array) {
            if (index >= values.size()) return false;
            value = values[index++];
            return true;
        }
        nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
        if (!item.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            return false;
        }
        value = py_float(item);
        return true;
    };
    // The coefficient is resolved through the class once per call.
    nb::object fn = class_op("vial_ostivar_coefficient");
    const bool fn_native = is_native(fn, "vial_ostivar_coefficient");
    VialArgs args;
    bool prepared = false;  // keywords parsed and converted at the first element
    dk::VialInputs in{};
    std::unique_ptr<Dispatch> ops;
    bool all_native = false;
    bool constants_ready = false, radiation_ready = false;
    double t_mean = 0.0, kc = 0.0, diameter = 0.0, k_gas = 0.0, kr = 0.0;
    double p = 0.0;
    while (next(p)) {
        if (!fn_native) {
            nb::dict fresh = nb::steal<nb::dict>(PyDict_Copy(kwargs.ptr()));
            out.push_back(as_number(fn(nb::float_(p), **fresh)));
            continue;
        }
        // The module's own coefficient: the keywords are the same for every
        // element, so they are parsed, converted and resolved once; only the
        // pressure changes from one element to the next.
        if (!prepared) {
            if (!args.set_keywords(kwargs)) {
                fn(nb::float_(p), **kwargs);  // raises the signature's TypeError
                raise_type_error("unexpected keyword argument for vial_ostivar_coefficient");
            }
            args.P_chamber = nb::float_(p);
            in = convert_inputs(args);
            ops = std::make_unique<Dispatch>();
            all_native = ops->contact_native && ops->gas_native && ops->mfp_native && ops->gtc_native &&
                         ops->radiation_native;
            prepared = true;
        }
        in.P_chamber = p;
        dk::check_vial_inputs(in);
        if (!all_native) {
            check_gas(args.gas);
            args.P_chamber = nb::float_(p);
            out.push_back(vial_coefficient_at(args, in, *ops));
            continue;
        }
        // Only the gas term depends on the pressure; the other checks and
        // terms are settled at the first element that passes the pressure
        // check, exactly where a per-element evaluation would first meet them.
        if (!constants_ready) {
            check_gas(args.gas);
            t_mean = (in.T_shelf + in.T_vial_bottom) * 0.5;
            kc = dk::contact_conductance(in.contact_fraction, in.k_glass, in.glass_thickness);
            diameter = table_value("_GAS_DIAMETER", args.gas);
            k_gas = dk::gas_thermal_conductivity(t_mean, table_value("_K_GAS_REF", args.gas));
            constants_ready = true;
        }
        const double lambda = dk::mean_free_path(p, t_mean, diameter);
        const double kg = dk::gas_conductance_from(lambda, k_gas, in.gap_distance, in.accommodation);
        if (!radiation_ready) {  // after the gas term, as in a single evaluation
            kr = dk::radiation_conductance(in.emissivity_bottom, in.emissivity_shelf, t_mean);
            radiation_ready = true;
        }
        out.push_back(kc + kg + kr);
    }
    return to_numpy(std::move(out));
}

}  // namespace

PELORAND_MODULE(dobrek, m) {
    install_error_translator();
    g_module.bind(m);

    nb::module_ typing = nb::module_::import_("typing");
    m.attr("Any") = typing.attr("Any");
    m.attr("Final") = typing.attr("Final");
    m.attr("Literal") = typing.attr("Literal");
    m.attr("np") = nb::module_::import_("numpy");
    m.attr("NDArray") = nb::module_::import_("numpy.typing").attr("NDArray");

    m.attr("_K_B") = dk::kBoltzmann;
    m.attr("_SIGMA") = dk::kStefanBoltzmann;
    nb::dict diameters;
    diameters["N2"] = 3.64e-10;
    diameters["air"] = 3.7e-10;
    diameters["Ar"] = 3.5e-10;
    diameters["H2O"] = 2.65e-10;
    m.attr("_GAS_DIAMETER") = diameters;
    nb::dict k_ref;
    k_ref["N2"] = 0.024;
    k_ref["air"] = 0.0243;
    k_ref["Ar"] = 0.0163;
    k_ref["H2O"] = 0.016;
    m.attr("_K_GAS_REF") = k_ref;
    m.attr("_T_REF") = dk::kTRef;

    auto cls = bind_class<VialHeatTransferModel>(
        m, "VialHeatTransferModel", nb::dynamic_attr(), nb::is_weak_referenceable(),
        "Vial-to-shelf heat-transfer coefficient Kv(P) as contact, gas and radiation conductances in parallel.");
    cls.def("__init__", [](nb::handle self) { construct_instance<VialHeatTransferModel>("__init__", self); });
    instance_state(cls);
    // Every argument is any Python object, None included: the gas lookup or
    // the number conversion gives its own error, not the argument parser.
    cls.def_static("gas_thermal_conductivity", &gas_thermal_conductivity, "temperature"_a.none(),
                   "gas"_a.none() = "N2", "Gas thermal conductivity at a temperature in °C, W/(m·K).");
    cls.def_static("mean_free_path", &mean_free_path, "pressure"_a.none(), "temperature"_a.none(),
                   "gas"_a.none() = "N2", "Mean free path of the gas molecules, m.");
    cls.def_static("gas_conductance", &gas_conductance, "pressure"_a.none(), "gap_distance"_a.none(),
                   "temperature"_a.none(), "gas"_a.none() = "N2", "accommodation"_a.none() = 0.9,
                   "Gas conductance across the vial-bottom gap with the temperature-jump correction, W/(m²·K).");
    cls.def_static("contact_conductance", &contact_conductance, "contact_fraction"_a.none(),
                   "k_glass"_a.none() = 1.0, "glass_thickness"_a.none() = 0.001,
                   "Conductance of the solid contact spots, W/(m²·K).");
    cls.def_static("radiation_conductance", &radiation_conductance, "emissivity_bottom"_a.none(),
                   "emissivity_shelf"_a.none(), "temperature"_a.none(),
                   "Grey-body radiation conductance between vial bottom and shelf, W/(m²·K).");
    cls.def_static("vial_ostivar_coefficient", &vial_ostivar_coefficient, "P_chamber"_a.none(),
                   "contact_fraction"_a.none() = 0.005, "gap_distance"_a.none() = 5e-4, "gas"_a.none() = "N2",
                   "emissivity_bottom"_a.none() = 0.9, "emissivity_shelf"_a.none() = 0.9,
                   "T_shelf"_a.none() = -20.0, "T_vial_bottom"_a.none() = -25.0, "k_glass"_a.none() = 1.0,
                   "glass_thickness"_a.none() = 0.001, "accommodation"_a.none() = 0.9,
                   "Vial heat-transfer coefficient Kv = Kc + Kg + Kr at a chamber pressure in Pa, W/(m²·K).");
    cls.def_static("kv_vs_pressure", &kv_vs_pressure, "P_list"_a.none(), "kwargs"_a,
                   "Kv for each pressure of P_list; keyword arguments go to vial_ostivar_coefficient.");

    nb::dict own;
    for (const char* name : {"gas_thermal_conductivity", "mean_free_path", "gas_conductance", "contact_conductance",
                             "radiation_conductance", "vial_ostivar_coefficient", "kv_vs_pressure"}) {
        own[name] = cls.attr(name);
    }
    register_own_operations(m, own);

    set_all(m, {"VialHeatTransferModel"});
}
