// Vial-to-shelf heat-transfer coefficient: contact, gas and radiation
// conductances in parallel. Plain C++; temperatures in °C, pressures in Pa.
// Expressions keep the evaluation order of the reference formulas so results
// match a straight double-precision evaluation to the last bit.
#pragma once

#include <string>

namespace pelorand::dobrek {

constexpr double kBoltzmann = 1.380649e-23;      // J/K
constexpr double kStefanBoltzmann = 5.670374419e-8;  // W/(m²·K⁴)
constexpr double kTRef = 273.15;                 // K

// Gas conductivity k_ref·(T_K/273.15)^0.8, W/(m·K).
double gas_thermal_conductivity(double temperature, double k_ref);

// Mean free path kT/(√2·π·d²·p), m. Raises ZeroDivision for p = 0.
double mean_free_path(double pressure, double temperature, double diameter);

// Gap conductance with the temperature-jump correction, W/(m²·K), from the
// mean free path and gas conductivity already evaluated.
double gas_conductance_from(double lambda, double k_gas, double gap_distance, double accommodation);

double contact_conductance(double contact_fraction, double k_glass, double glass_thickness);

// Validates both emissivities in (0, 1] first.
double radiation_conductance(double emissivity_bottom, double emissivity_shelf, double temperature);

struct VialInputs {
    double P_chamber;
    double contact_fraction;
    double gap_distance;
    double emissivity_bottom;
    double emissivity_shelf;
    double T_shelf;
    double T_vial_bottom;
    double k_glass;
    double glass_thickness;
    double accommodation;
};

// The four numeric checks of the composite coefficient, in their order; the
// gas check (which needs the gas table) comes after them in the binding.
void check_vial_inputs(const VialInputs& in);

}  // namespace pelorand::dobrek
