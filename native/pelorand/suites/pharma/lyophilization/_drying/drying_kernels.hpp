// Primary drying of one vial: a quasi-steady heat and mass balance at the
// sublimation front, with the front tracked from node to node through the
// frozen layer. Plain C++; temperatures in °C, pressures in Pa, times in s.
//
// The property correlations are copies of the package's services (ice vapour
// pressure, vapour permeability of the dried layer, the vial coefficient
// Kv(P)): the front-temperature solve evaluates them tens of thousands of
// times per run, which through the interpreter would cost more than the rest
// of a design-space scan. The tests hold the copies to the services.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "common/allocation.hpp"
#include "common/checkpoint.hpp"

namespace pelorand::drying {

constexpr double kIceConductivity = 2.45;     // W/(m·K)
constexpr double kSublimationHeat = 2.84e6;   // J/kg
constexpr double kIceDensity = 917.0;         // kg/m³
constexpr double kWaterDensity = 1000.0;      // kg/m³
constexpr double kVapourGasConstant = 461.5;  // J/(kg·K)
constexpr double kVapourGamma = 1.33;         // heat-capacity ratio of water vapour
constexpr double kKelvin = 273.16;            // offset of the freeze-drying models
constexpr double kPressureFloor = 1.0;        // Pa, passed to the permeability
// A run may not need more steps than this.
constexpr std::size_t kMaxSteps = 2'000'000;
// Nor more nodes: the front is solved afresh at every node it reaches.
constexpr long long kMaxNodes = 1'000'000;

// ------------------------------------------------------------- properties

// Sublimation pressure of ice, Pa, at T °C (IAPWS 2011 equation, as
// pelorand.core.phase_equilibrium evaluates it).
double ice_pressure(double T);
// The temperature (°C) at which ice has the vapour pressure p (Pa).
double ice_temperature(double p);
// Effective vapour permeability of the dried layer, m²/s (Knudsen and
// molecular diffusion in series, as pelorand.core.porous_media).
double vapour_permeability(double pore_radius, double porosity, double tortuosity, double T, double P, double p_w);
// Vial coefficient Kv(P) of pelorand.core.dobrek with its default vial and
// nitrogen, at the mean of shelf and vial-bottom temperature, W/(m²·K).
double vial_kv(double P, double T_shelf, double T_bottom);
// Largest vapour mass flow through a duct of this diameter at the chamber
// pressure P (sonic throat, stagnation at P and the vapour temperature), kg/s.
double choked_flow_limit(double duct_diameter, double P, double T_vapour);

// ---------------------------------------------------------------- profiles

// Piecewise linear in time, held before the first and after the last point;
// at a repeated time the later point holds from that time on.
struct Profile {
    std::vector<double> t;  // s, non-decreasing
    std::vector<double> v;
    double at(double time) const;
};

// ------------------------------------------------------------------ model

struct Setup {
    Profile shelf;     // °C
    Profile pressure;  // Pa
    double horizon = 0.0;  // s: the run stops here when ice is left
    double dt_max = 0.0;   // s
    long long n_nodes = 0;
    double vial_area = 0.0;      // m²
    double product_area = 0.0;   // m²
    double frozen_height = 0.0;  // m
    double ice_density = 0.0;    // kg of ice per m³ of frozen product
    // Kv: KC + KP·P/(1 + KD·P) when given, else the vial's Kv(P) in series
    // with the shelf-side coefficient h_shelf.
    bool kv_given = false;
    double kc = 0.0, kp = 0.0, kd = 0.0;
    double h_shelf = 0.0;
    // Rp (m/s): R0 + A1·X/(1 + A2·X) when given, else from the permeability.
    bool rp_given = false;
    double r0 = 0.0, a1 = 0.0, a2 = 0.0;
    double pore_radius = 0.0, porosity = 0.0, tortuosity = 0.0;
    double collapse_temperature = 0.0;  // °C
    double meltback_temperature = 0.0;  // °C (+inf: no limit)
    double n_vials = 0.0;
    double condenser_capacity = 0.0;  // kg/s (+inf: no limit)
    double duct_diameter = 0.0;       // m (+inf: no limit)
};

// Order of the constraint counts.
enum Constraint { kCollapse = 0, kMeltback = 1, kCondenser = 2, kChoked = 3 };

// The recorded states, grown step by step: a run that ends long before its
// horizon keeps only its own states.
struct Run {
    GrowingRows time{"the primary-drying times", 1}, X_front{"the primary-drying front positions", 1},
        pressure{"the primary-drying chamber pressures", 1}, T_front{"the primary-drying front temperatures", 1},
        T_bottom{"the primary-drying bottom temperatures", 1}, rate{"the primary-drying sublimation rates", 1};
    double end_time = 0.0;
    bool finished = false;
    std::size_t n_steps = 0;
    std::array<long long, 4> counts{};
};

// Checks the setup (ValueError naming the quantity), the number of steps a
// run can take included.
void check_setup(const Setup& s);

// Runs primary drying; calls check once per step.
Run simulate(const Setup& s, Checkpoint& check);

}  // namespace pelorand::drying
