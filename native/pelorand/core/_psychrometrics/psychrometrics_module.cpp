// pelorand.core._psychrometrics: the compiled moist-air functions that
// pelorand.core.psychrometrics exposes as its own. One state is computed in
// C++ (the bodies the hourly ventilation load also runs directly); the
// saturation pressure of anything but a plain number goes to the service's
// NumPy form.
#include <nanobind/nanobind.h>

#include "common/building/building_services.hpp"
#include "common/finite.hpp"
#include "common/module.hpp"
#include "common/building/psychrometric_kernels.hpp"
#include "common/pyhelpers.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr const char* kService = "pelorand.core.psychrometrics";

nb::object saturated_vapor_pressure(nb::handle t_c) {
    if (is_plain_scalar(t_c)) return nb::float_(psychro::saturated_vapor_pressure(py_float(t_c)));
    return attr_of(import_now(kService), "_saturated_vapor_pressure_array")(t_c);
}

double mixing_ratio(nb::handle p_w, nb::handle p_total) {
    const double vapour = finite_got("vapour pressure", py_float(p_w));
    const double total = finite_got("total pressure", py_float(p_total));
    return psychro::mixing_ratio(vapour, total);
}

double enthalpy(nb::handle t_c, nb::handle w) { return enthalpy_of(py_float(t_c), w); }

}  // namespace

PELORAND_MODULE(_psychrometrics, m) {
    install_error_translator();
    m.def("saturated_vapor_pressure", &saturated_vapor_pressure, "t_c"_a.none(),
          "Saturation pressure of water vapour in Pa at ``t_c`` (degC, -100 to 200).\n\n"
          "Accepts a number (returns a float) or an array (returns a float64 array).");
    m.def("mixing_ratio", &mixing_ratio, "p_w"_a.none(), "p_total"_a.none() = psychro::kStandardPressurePa,
          "Humidity ratio in kg water / kg dry air for a vapour partial pressure ``p_w`` (Pa).");
    m.def("enthalpy", &enthalpy, "t_c"_a.none(), "w"_a.none(),
          "Moist-air enthalpy in kJ per kg of dry air at ``t_c`` (degC) and humidity ratio ``w`` (kg/kg).");

    // Callers that find these very functions may run their C++ bodies.
    nb::dict own;
    for (const char* name : {"saturated_vapor_pressure", "mixing_ratio", "enthalpy"}) own[name] = m.attr(name);
    register_own_operations(m, own);
}
