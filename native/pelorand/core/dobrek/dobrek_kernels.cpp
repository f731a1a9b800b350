/*
 * Evaluates the separate terms of a vial-to-shelf coefficient as stateless functions of doubles;
 * adding them up is left to the caller. The gas term is staged: free path and gas conductivity are
 * computed first, then passed to gas_conductance_from. The gas conductivity and radiation
 * functions range-check their own arguments, while check_vial_inputs has to be called separately
 * for pressure, gap, contact fraction and accommodation.
 */
#include "dobrek_kernels.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand::dobrek {

double gas_thermal_conductivity(double temperature, double k_ref) {
    const double ratio = (temperature + 273.15) / 273.15;
    if (ratio < 0.0) {
        // A fractional power of a negative ratio has no real value.
        fail(ErrorKind::Value, "Temperature must be >= -273.15 °C for the gas conductivity; got " +
                                   repr_double(temperature) + " °C.");
    }
    return k_ref * pow_checked(ratio, 0.8);
}

double mean_free_path(double pressure, double temperature, double diameter) {
    const double t_k = temperature + 273.15;
    const double denominator = std::sqrt(2.0) * M_PI * diameter * diameter * pressure;
    return div_checked(kBoltzmann * t_k, denominator);
}

double gas_conductance_from(double lambda, double k_gas, double gap_distance, double accommodation) {
    // The jump widens the gap in proportion to the free path: accommodation 1 adds 2·lambda, 0.9
    // adds about 2.44·lambda.
    const double jump = div_checked(2.0 * lambda * (2 - accommodation), accommodation);
    return div_checked(k_gas, gap_distance + jump);
}

double contact_conductance(double contact_fraction, double k_glass, double glass_thickness) {
    return div_checked(k_glass * contact_fraction, glass_thickness);
}

double radiation_conductance(double emissivity_bottom, double emissivity_shelf, double temperature) {
    if (!(0 < emissivity_bottom && emissivity_bottom <= 1)) {
        fail(ErrorKind::Value, "Bottom emissivity must be in (0, 1]; got " + repr_double(emissivity_bottom) + ".");
    }
    if (!(0 < emissivity_shelf && emissivity_shelf <= 1)) {
        fail(ErrorKind::Value, "Shelf emissivity must be in (0, 1]; got " + repr_double(emissivity_shelf) + ".");
    }
    // Emissivities of 0.9 and 0.9 give 1 / 1.2222 = 0.818; within (0, 1] the denominator cannot
    // drop below 1.
    const double eps_eff = 1 / (1 / emissivity_bottom + 1 / emissivity_shelf - 1);
    const double t_k = temperature + 273.15;
    // Slope of sigma·T^4 at t_k, which makes radiation a conductance that can be summed with the
    // others.
    return 4 * eps_eff * kStefanBoltzmann * pow_checked(t_k, 3.0);
}

void check_vial_inputs(const VialInputs& in) {
    if (in.P_chamber <= 0) {
        fail(ErrorKind::Value, "Chamber pressure must be > 0 Pa; got " + repr_double(in.P_chamber) + " Pa.");
    }
    if (in.gap_distance <= 0) {
        fail(ErrorKind::Value, "Gap distance must be > 0 m; got " + repr_double(in.gap_distance) + " m.");
    }
    // The negated range also rejects NaN; 0 is allowed and removes the contact term.
    if (!(0 <= in.contact_fraction && in.contact_fraction <= 1)) {
        fail(ErrorKind::Value, "Contact fraction must be in [0, 1]; got " + repr_double(in.contact_fraction) + ".");
    }
    // Zero is excluded because gas_conductance_from divides by this value.
    if (!(0 < in.accommodation && in.accommodation <= 1)) {
        fail(ErrorKind::Value,
             "Accommodation coefficient must be in (0, 1]; got " + repr_double(in.accommodation) + ".");
    }
}

}  // namespace pelorand::dobrek
