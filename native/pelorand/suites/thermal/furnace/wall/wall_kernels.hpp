// Steady conduction through a multilayer furnace wall: series resistances of
// a flat wall (per m² of wall) and of a cylindrical shell stack (per m of
// length), and the interface temperatures. Plain C++; the formulas keep the
// order of operations of the written model so results match it to the bit.
#pragma once

#include <cstddef>
#include <vector>

namespace pelorand::wall {

struct Layer {
    double thickness;  // m
    double k;          // W/(m·K)
};

// Radiative plus convective film coefficient on the gas side, W/(m²·K):
// eps·sigma·(T + 273.15)³ + h_conv, with the gas temperature T in °C.
double inner_combined_h(double t_gas_c, double emissivity, double sigma, double h_conv);

// Σ t_j / k_j as Python's built-in sum adds the terms (0.0 for no layers).
double flat_resistance(const std::vector<Layer>& layers);

// Σ ln(r_j / r_(j−1)) / (2π·k_j) from r_inner outwards, m·K/W.
double cyl_resistance(const std::vector<Layer>& layers, double r_inner);

// Σ t_j in Python's summation (0.0 for no layers).
double total_thickness(const std::vector<double>& thicknesses);

// Interface temperatures from the inner surface outwards: N + 1 values.
std::vector<double> flat_profile(const std::vector<Layer>& layers, double t_surf_inner, double q);
std::vector<double> cyl_profile(const std::vector<Layer>& layers, double r_inner, double t_surf_inner,
                                double q_per_m);

struct Solution {
    double q;      // W/m² (flat) or W/m of length (cylinder)
    double t_si;   // inner surface, °C
    double t_so;   // outer surface, °C
};

// Flat wall per m²: R = 1/h_i + R_cond + 1/h_o, q = ΔT / R.
Solution flat_solution(double t_gas, double t_amb, double h_i, double r_cond, double h_o);

// Cylinder per m of length, from the inner radius r_in to the outer r_out.
Solution cyl_solution(double t_gas, double t_amb, double h_i, double r_cond, double h_o, double r_in, double r_out);

// Heat flux on the outer surface of a cylinder of length L: q′·L / max(2π·r_out·L, 1e-12).
double cyl_outer_flux(double q_per_m, double r_out, double length);

}  // namespace pelorand::wall
