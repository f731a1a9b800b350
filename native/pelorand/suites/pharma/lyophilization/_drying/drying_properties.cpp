// Copies of the property services used inside the front-temperature solve.
// Each keeps the service's order of operations, so the two agree to rounding.
#include <cmath>
#include <cstdint>

#include <boost/math/tools/toms748_solve.hpp>

#include "drying_kernels.hpp"

namespace pelorand::drying {

namespace {

// IAPWS R14-08(2011) sublimation equation: triple point and coefficients.
constexpr double kTripleT = 273.16;   // K
constexpr double kTripleP = 611.657;  // Pa
constexpr double kA[3] = {-0.212144006e2, 0.273203819e2, -0.610598130e1};
constexpr double kB[3] = {0.333333333e-2, 0.120666667e1, 0.170333333e1};

// ln(p / p_t) of the sublimation equation.
double log_pressure_ratio(double T) {
    const double theta = (T + 273.15) / kTripleT;
    const double total = kA[0] * std::pow(theta, kB[0]) + kA[1] * std::pow(theta, kB[1]) + kA[2] * std::pow(theta, kB[2]);
    return total / theta;
}

// Knudsen and molecular diffusion (H2O in N2, Massman 1998).
constexpr double kDiffusivityRef = 2.190e-5;  // m²/s at 273.15 K and 101325 Pa
constexpr double kDiffusivityExponent = 1.81;
constexpr double kAtmosphere = 101325.0;      // Pa
constexpr double kDiffusivityTRef = 273.15;   // K

// The vial of pelorand.core.dobrek's defaults, in nitrogen.
constexpr double kBoltzmann = 1.380649e-23;
constexpr double kStefanBoltzmann = 5.670374419e-8;
constexpr double kContactFraction = 0.005;
constexpr double kGap = 5e-4;          // m
constexpr double kEmissivity = 0.9;    // vial bottom and shelf
constexpr double kGlassK = 1.0;        // W/(m·K)
constexpr double kGlassThickness = 0.001;  // m
constexpr double kAccommodation = 0.9;
constexpr double kN2Diameter = 3.64e-10;   // m
constexpr double kN2Conductivity = 0.024;  // W/(m·K) at 273.15 K

}  // namespace

double ice_pressure(double T) { return kTripleP * std::exp(log_pressure_ratio(T)); }

double ice_temperature(double p) {
    // ln p is smooth and increasing in T; the bracket covers every pressure a
    // chamber can hold down to 1e-180 Pa, and up to 1 °C as the service does
    // (a pressure beyond either end gives that end).
    constexpr double lo = -260.0, hi = 1.0;
    const double target = std::log(p / kTripleP);
    auto f = [target](double T) { return log_pressure_ratio(T) - target; };
    const double f_lo = f(lo), f_hi = f(hi);
    if (f_lo >= 0.0) return lo;
    if (f_hi <= 0.0) return hi;
    std::uintmax_t iterations = 200;
    auto close = [](double a, double b) { return std::fabs(b - a) <= 1e-12; };
    const auto bracket = boost::math::tools::toms748_solve(f, lo, hi, f_lo, f_hi, close, iterations);
    return 0.5 * (bracket.first + bracket.second);
}

double vapour_permeability(double pore_radius, double porosity, double tortuosity, double T, double P, double p_w) {
    const double d_k = (2.0 / 3.0) * pore_radius * std::sqrt(8.0 * kVapourGasConstant * (T + kKelvin) / M_PI);
    const double p_total = 0.5 * (P + p_w);
    const double d_m =
        kDiffusivityRef * std::pow((T + kKelvin) / kDiffusivityTRef, kDiffusivityExponent) * (kAtmosphere / p_total);
    return (porosity / tortuosity) / (1.0 / d_k + 1.0 / d_m);
}

double vial_kv(double P, double T_shelf, double T_bottom) {
    const double t_mean = (T_shelf + T_bottom) * 0.5;
    const double kc = kGlassK * kContactFraction / kGlassThickness;
    const double t_k = t_mean + 273.15;
    const double lambda = kBoltzmann * t_k / (std::sqrt(2.0) * M_PI * kN2Diameter * kN2Diameter * P);
    const double k_gas = kN2Conductivity * std::pow((t_mean + 273.15) / 273.15, 0.8);
    const double jump = 2.0 * lambda * (2 - kAccommodation) / kAccommodation;
    const double kg = k_gas / (kGap + jump);
    const double eps_eff = 1 / (1 / kEmissivity + 1 / kEmissivity - 1);
    const double kr = 4 * eps_eff * kStefanBoltzmann * std::pow(t_k, 3.0);
    return kc + kg + kr;
}

double choked_flow_limit(double duct_diameter, double P, double T_vapour) {
    constexpr double g = kVapourGamma;
    const double area = 0.25 * M_PI * duct_diameter * duct_diameter;
    const double critical = std::pow(2.0 / (g + 1.0), (g + 1.0) / (2.0 * (g - 1.0)));
    return area * P * std::sqrt(g / (kVapourGasConstant * (T_vapour + kKelvin))) * critical;
}

double Profile::at(double time) const {
    // Last point at or before `time` (the later of repeated times).
    std::size_t lo = 0, hi = t.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (t[mid] <= time) lo = mid + 1; else hi = mid;
    }
    if (lo == 0) return v.front();
    const std::size_t i = lo - 1;
    if (i + 1 == t.size()) return v[i];
    return v[i] + (v[i + 1] - v[i]) * ((time - t[i]) / (t[i + 1] - t[i]));
}

}  // namespace pelorand::drying
