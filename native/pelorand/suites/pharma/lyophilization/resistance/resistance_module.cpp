// pelorand.suites.pharma.lyophilization.resistance: the mass-transfer
// resistance Rp (m/s) of the dried cake, flux = (p_ice(T_front) - P) / Rp,
// from the effective vapour permeability of the porous layer.
//
// The ice vapour pressure and the permeability come from the package's
// property services, looked up in the module namespace and called on their
// classes at every evaluation, so replaced services are the ones used.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

// Turns the pore structure, temperature and chamber pressure of a dried layer into its
// mass-transfer resistance, in two stages. The first divides the vapour gas constant times
// absolute temperature by the effective permeability, giving a resistance per metre; the second
// scales that by thickness under a chosen model. The second stage reaches the first through the
// module namespace, not by a direct C++ call. Module setup must therefore bind the namespace and
// fill it with the services and the gas constant before either stage can run.
constexpr double kVapourGas = 461.5;  // J/(kg·K)
constexpr double kCollapseFactor = 3.0;
constexpr double kCollapseFraction = 0.8;
constexpr double kKelvin = 273.16;
constexpr double kPressureFloor = 1.0;  // Pa

// Shared by both functions and set by bind during module setup; names are looked up in it at call
// time.
ModuleNamespace g_module;

double specific_resistance(nb::handle pore_radius_obj, nb::handle porosity_obj, nb::handle tortuosity_obj,
                           nb::handle temperature_obj, nb::handle pressure_obj) {
    const double pore_radius = as_number(pore_radius_obj);
    const double porosity = as_number(porosity_obj);
    const double tortuosity = as_number(tortuosity_obj);
    const double temperature = as_number(temperature_obj);
    const double pressure = as_number(pressure_obj);

    // One Python float serves both service calls, so they see the same temperature.
    const nb::object T = nb::float_(temperature);
    nb::object p_w = attr_of(g_module.get("PhaseEquilibrium"), "ice_saturation_pressure")(T);
    // The saturation pressure just obtained is an input here, which fixes the order of the two
    // calls. A chamber pressure of 0 Pa is passed as 1 Pa, while the error text further down still
    // reports the caller's own value.
    nb::object k_eff_obj = attr_of(g_module.get("PorousMediaTransport"), "effective_vapor_permeability")(
        nb::float_(pore_radius), nb::float_(porosity), nb::float_(tortuosity), T, nb::float_(py_max2(pressure, kPressureFloor)),
        p_w);
    const double k_eff = as_number(k_eff_obj);
    // A permeability of zero or below (or NaN) leaves no meaningful resistance:
    // the division by it fails as a division by zero.
    if (!(k_eff > 0.0)) {
        raise_zero_division("Effective vapour permeability must be > 0 m²/s; got " + py_repr(k_eff) + ".");
    }
    // At or below absolute zero the gas law gives no resistance.
    above_absolute_zero("Dried-layer temperature", temperature, kKelvin);
    // Celsius to kelvin: -30 °C becomes 243.16 K. With a gas constant of 461.5 and a permeability
    // of 0.01 m²/s, the result is 461.5 · 243.16 / 0.01, about 1.12e7 1/s.
    const double t_k = temperature + kKelvin;
    // The gas constant is read from the module attribute, so rebinding _R_VAPOUR changes the
    // result; the kelvin offset and the pressure floor are compiled in.
    const double s_r = as_number(g_module.get("_R_VAPOUR")) * t_k / k_eff;
    // A permeability too small for a double (a tiny pore radius) overflows.
    if (!std::isfinite(s_r)) {
        raise_value_error("Specific resistance must be finite; got " + py_repr(s_r) + " 1/s (r_p=" +
                          py_repr(pore_radius) + ", eps=" + py_repr(porosity) + ", tau=" + py_repr(tortuosity) +
                          ", T=" + py_repr(temperature) + " °C, P=" + py_repr(pressure) + " Pa, K_eff=" +
                          py_repr(k_eff) + " m²/s).");
    }
    return s_r;
}

double dried_layer_resistance(nb::handle X_obj, nb::handle L_obj, nb::handle pore_radius_obj,
                              nb::handle porosity_obj, nb::handle tortuosity_obj, nb::handle temperature_obj,
                              nb::handle pressure_obj, nb::handle model, nb::handle exponent_obj,
                              nb::handle factor_obj, nb::handle threshold_obj) {
    const double X = as_number(X_obj);
    const double L = as_number(L_obj);
    const double pore_radius = as_number(pore_radius_obj);
    const double porosity = as_number(porosity_obj);
    const double tortuosity = as_number(tortuosity_obj);
    const double temperature = as_number(temperature_obj);
    const double pressure = as_number(pressure_obj);
    const double exponent = as_number(exponent_obj);
    const double factor = as_number(factor_obj);
    const double threshold = as_number(threshold_obj);

    if (L <= 0.0) raise_value_error("Total height L must be > 0 m; got " + py_repr(L) + " m.");
    // Written as a negated range so that NaN fails it. A NaN L passes the test above but is caught
    // here, because X <= NaN is false.
    if (!(X > 0.0 && X <= L)) {
        raise_value_error("Dried thickness X must be in (0, " + py_repr(L) + "] m; got " + py_repr(X) + " m.");
    }
    if (pore_radius <= 0.0 || !(porosity > 0.0 && porosity < 1.0) || tortuosity < 1.0) {
        raise_value_error("Require pore_radius>0, porosity in (0,1), tortuosity>=1; got r_p=" + py_repr(pore_radius) +
                          ", eps=" + py_repr(porosity) + ", tau=" + py_repr(tortuosity) + ".");
    }
    // Checked for every model, including permeability, which does not use the exponent.
    if (!(exponent > 0.0)) {
        raise_value_error("Power-law exponent must be > 0; got " + py_repr(exponent) + ".");
    }
    // Runs before the model name is examined, so an error from the resistance calculation takes
    // precedence over an unknown model.
    const double s_r = as_number(g_module.get("specific_resistance_from_pore_radius")(
        nb::float_(pore_radius), nb::float_(porosity), nb::float_(tortuosity), nb::float_(temperature), nb::float_(pressure)));

    double rp;
    if (py_equals(model, "permeability")) {
        rp = s_r * X;
    } else if (py_equals(model, "power_law") || py_equals(model, "collapse_aware")) {
        // X/L is in (0, 1], so an exponent above 1 lowers the resistance of a partly dried layer:
        // at X/L = 0.5 and exponent 2 it is s_r·L·0.25, half the linear value. Exponent 1 gives
        // s_r·X again.
        rp = (s_r * L) * pow_checked(X / L, exponent);
        // The comparison is strict and the factor multiplies the whole resistance, so the curve
        // jumps at the threshold. With the defaults, X/L = 0.9 gives s_r·L·0.9·3 = 2.7·s_r·L,
        // while a ratio equal to the threshold stays unscaled.
        if (py_equals(model, "collapse_aware") && X / L > threshold) rp = rp * factor;
    } else {
        raise_value_error("Unknown resistance model '" + py_str(model) +
                          "'. Expected: permeability, power_law, collapse_aware.");
    }
    // The collapse factor has no range check of its own; an infinite or NaN factor is stopped here
    // once it has been applied.
    if (!std::isfinite(rp)) {
        raise_value_error("Dried-layer resistance must be finite; got " + py_repr(rp) + " m/s (X=" + py_repr(X) +
                          ", L=" + py_repr(L) + ", collapse_resistance_factor=" + py_repr(factor) + ").");
    }
    return rp;
}

}  // namespace

PELORAND_MODULE(resistance, m) {
    install_error_translator();
    // Must come before any call that looks up a service or constant through g_module.
    g_module.bind(m);

    import_into(m, "pelorand.core.phase_equilibrium", {"PhaseEquilibrium"});
    import_into(m, "pelorand.core.porous_media", {"PorousMediaTransport"});
    m.attr("_R_VAPOUR") = kVapourGas;
    m.attr("_COLLAPSE_FACTOR") = kCollapseFactor;
    m.attr("_COLLAPSE_FRACTION") = kCollapseFraction;

    // The name must stay identical to the string dried_layer_resistance looks up. Marking the
    // arguments with none() lets None through to as_number in the function body.
    m.def("specific_resistance_from_pore_radius", &specific_resistance, "pore_radius"_a.none(),
          "porosity"_a.none(), "tortuosity"_a.none(), "temperature"_a.none(), "pressure"_a.none(),
          "Resistance per metre of dried layer, R_v·(T + 273.16)/K_eff in 1/s, with K_eff from the porous-media "
          "service at max(pressure, 1 Pa) and the ice vapour pressure at T (°C).");
    m.def("dried_layer_resistance", &dried_layer_resistance, "X"_a.none(), "L"_a.none(), "pore_radius"_a.none(),
          "porosity"_a.none(), "tortuosity"_a.none(), "temperature"_a.none(), "pressure"_a.none(),
          "model"_a.none() = "permeability", "power_law_exponent"_a.none() = 1.0,
          "collapse_resistance_factor"_a.none() = kCollapseFactor,
          "collapse_threshold_fraction"_a.none() = kCollapseFraction,
          "Dried-layer resistance Rp in m/s at dried thickness X of a total height L (m): 'permeability' "
          "s_r·X, 'power_law' s_r·L·(X/L)^n, 'collapse_aware' the power law times the collapse factor once X/L "
          "exceeds the threshold.");

    set_all(m, {"specific_resistance_from_pore_radius", "dried_layer_resistance"});
}
