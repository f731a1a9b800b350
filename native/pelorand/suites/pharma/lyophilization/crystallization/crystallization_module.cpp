// pelorand.suites.pharma.lyophilization.crystallization: mannitol
// crystallinity by Johnson-Mehl-Avrami kinetics during a recipe's anneal hold,
// and what it does to the collapse temperature and the pore radius.
//
// The functions built on others (the anneal crystallinity, the effective
// collapse temperature) reach them through the module namespace at call time,
// so a replaced function is the one used.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr double kGas = 8.314462618;          // J/(mol·K)
constexpr double kMannitolA = 1.0e14;         // 1/s
constexpr double kMannitolEa = 83000.0;       // J/mol
constexpr double kMannitolN = 1.5;
constexpr double kCollapseAmorphous = -35.0;  // °C
constexpr double kCollapseCrystalline = 10.0; // °C
constexpr double kKelvin = 273.16;

ModuleNamespace g_module;

double mannitol_crystallization_fraction(nb::handle T_obj, nb::handle t_obj, nb::handle A_obj, nb::handle Ea_obj,
                                         nb::handle n_obj) {
    const double T = as_number(T_obj);
    const double t = as_number(t_obj);
    const double A = as_number(A_obj);
    const double Ea = as_number(Ea_obj);
    const double n = as_number(n_obj);
    if (!(A > 0.0) || !(Ea > 0.0) || !(n > 0.0)) {
        raise_value_error("A, Ea, n must all be > 0; got A=" + py_repr(A) + ", Ea=" + py_repr(Ea) +
                          ", n=" + py_repr(n) + ".");
    }
    if (!(t >= 0.0)) raise_value_error("Time must be >= 0 s; got " + py_repr(t) + ".");
    // At or below absolute zero the Arrhenius rate has no meaning.
    if (std::isnan(T)) raise_value_error("Temperature must be above -273.16 °C; got nan °C.");
    above_absolute_zero("Temperature", T, kKelvin);
    const double t_k = T + kKelvin;
    const double gas = as_number(g_module.get("_R_GAS"));
    const double k = A * std::exp(-Ea / (gas * t_k));
    const double x = 1.0 - std::exp(-std::pow(k * t, n));
    if (std::isnan(x)) {
        // inf·0: an infinite rate at t = 0, or a vanishing rate over infinite time.
        raise_value_error("Crystallinity is undefined for k = " + py_repr(k) + " 1/s and t = " + py_repr(t) + " s.");
    }
    return std::min(std::max(x, 0.0), 1.0);
}

double crystallinity_after_anneal(nb::handle recipe, nb::handle A_obj, nb::handle Ea_obj, nb::handle n_obj) {
    const double A = as_number(A_obj);
    const double Ea = as_number(Ea_obj);
    const double n = as_number(n_obj);
    if (recipe.is_none()) return 0.0;
    nb::object anneal = attr_of(recipe, "anneal_temperature_C");
    if (anneal.is_none()) return 0.0;
    // mannitol_crystallization_fraction(anneal, hold * 60.0, A, Ea, n): the function first.
    nb::object fraction = g_module.get("mannitol_crystallization_fraction");
    nb::object seconds = py_mul(attr_of(recipe, "anneal_hold_min"), nb::float_(60.0));
    return as_number(fraction(anneal, seconds, nb::float_(A), nb::float_(Ea), nb::float_(n)));
}

void check_crystallinity(double X) {
    if (!(X >= 0.0 && X <= 1.0)) raise_value_error("X_cryst must be in [0, 1]; got " + py_repr(X) + ".");
}

// A collapse temperature the interpolation can use: finite, above absolute zero.
void check_collapse_limit(const char* quantity, double T) {
    finite_sentence(quantity, T, " °C");
    above_absolute_zero(quantity, T, kKelvin);
}

double collapse_temperature_from_crystallinity(nb::handle X_obj, nb::handle amorphous_obj,
                                               nb::handle crystalline_obj) {
    const double X = as_number(X_obj);
    const double amorphous = as_number(amorphous_obj);
    const double crystalline = as_number(crystalline_obj);
    check_crystallinity(X);
    check_collapse_limit("Amorphous collapse temperature", amorphous);
    check_collapse_limit("Crystalline collapse temperature", crystalline);
    return (crystalline - amorphous) * X + amorphous;
}

double rp_modifier_from_crystallinity(nb::handle X_obj) {
    const double X = as_number(X_obj);
    check_crystallinity(X);
    return 1.0 + 0.5 * X;
}

double effective_collapse_temperature(nb::handle inp, nb::handle X_obj) {
    nb::object X = X_obj.is_none() ? nb::object(nb::none()) : nb::object(nb::float_(as_number(X_obj)));
    if (!py_truth(attr_of(inp, "crystallizing_excipient"))) {
        const double configured = py_float(attr_of(inp, "collapse_temperature"));
        check_collapse_limit("Collapse temperature", configured);
        return configured;
    }
    if (X.is_none()) X = g_module.get("crystallinity_after_anneal")(attr_of(inp, "freeze_recipe"));
    nb::object interpolate = g_module.get("collapse_temperature_from_crystallinity");
    const double amorphous = py_float(attr_of(inp, "collapse_temperature"));
    return as_number(interpolate(X, "T_collapse_amorphous"_a = nb::float_(amorphous),
                                 "T_collapse_crystalline"_a = g_module.get("_T_COLLAPSE_CRYSTALLINE")));
}

}  // namespace

PELORAND_MODULE(crystallization, m) {
    install_error_translator();
    g_module.bind(m);

    m.attr("np") = nb::module_::import_("numpy");
    import_into(m, "pelorand.config.pharma_schemas", {"FreezeRecipe", "LyophilizationInput"});
    m.attr("_R_GAS") = kGas;
    m.attr("_MANNITOL_A") = kMannitolA;
    m.attr("_MANNITOL_EA") = kMannitolEa;
    m.attr("_MANNITOL_N") = kMannitolN;
    m.attr("_T_COLLAPSE_AMORPHOUS") = kCollapseAmorphous;
    m.attr("_T_COLLAPSE_CRYSTALLINE") = kCollapseCrystalline;

    m.def("mannitol_crystallization_fraction", &mannitol_crystallization_fraction, "T"_a.none(), "t"_a.none(),
          "A"_a.none() = kMannitolA, "Ea"_a.none() = kMannitolEa, "n"_a.none() = kMannitolN,
          "Isothermal JMAK crystallinity 1 - exp(-(k·t)^n) after t seconds at T °C, k = A·exp(-Ea/(R·(T + "
          "273.16))).");
    m.def("crystallinity_after_anneal", &crystallinity_after_anneal, "recipe"_a.none(), "A"_a.none() = kMannitolA,
          "Ea"_a.none() = kMannitolEa, "n"_a.none() = kMannitolN,
          "Crystallinity reached in the recipe's anneal hold; 0.0 without an anneal.");
    m.def("collapse_temperature_from_crystallinity", &collapse_temperature_from_crystallinity, "X_cryst"_a.none(),
          "T_collapse_amorphous"_a.none() = kCollapseAmorphous,
          "T_collapse_crystalline"_a.none() = kCollapseCrystalline,
          "Collapse temperature (°C) interpolated linearly between the amorphous and crystalline limits.");
    m.def("rp_modifier_from_crystallinity", &rp_modifier_from_crystallinity, "X_cryst"_a.none(),
          "Pore-radius multiplier 1 + 0.5·X_cryst.");
    m.def("effective_collapse_temperature", &effective_collapse_temperature, "inp"_a.none(),
          "X_cryst"_a.none() = nb::none(),
          "Collapse temperature (°C) of an input: its configured value for an amorphous formulation, else "
          "interpolated from it towards 10 °C by the crystallinity (from the recipe's anneal when not given).");

    set_all(m, {"mannitol_crystallization_fraction", "crystallinity_after_anneal",
                "collapse_temperature_from_crystallinity", "rp_modifier_from_crystallinity",
                "effective_collapse_temperature"});
}
