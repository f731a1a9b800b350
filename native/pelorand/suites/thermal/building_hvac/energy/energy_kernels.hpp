// Arithmetic of the annual energy calculations: the linear part-load
// fractions of the bin method, the hours of an hourly load profile that need
// the plant's efficiency, and the electricity / delivered-heat totals. Plain
// C++; the binding layer makes every Python call (bin tables, efficiencies).
#pragma once

#include <cstddef>
#include <vector>

namespace pelorand {
namespace energy {

// Hourly part-load fractions above this are charged at its efficiency.
constexpr double kMaxHourlyFraction = 1.2;

// float(np.clip(x, 0.0, 1.0)): NaN and a negative zero pass unchanged.
double clip_unit(double x);

// Part-load fraction of a heating bin at t_out: 1 at the design temperature
// and below, 0 at the balance temperature and above, linear in between; 0
// for a non-positive peak or a design temperature at or above the balance.
double heating_fraction(double t_out, double t_design, double peak_kw, double balance);

// The cooling mirror: 1 at the design temperature and above, 0 at the
// balance temperature and below.
double cooling_fraction(double t_out, double t_design, double peak_kw, double balance);

// One hour of a load profile that draws on the plant.
struct Demand {
    std::size_t hour;
    bool cooling;
    double load_kw;   // the whole hour's load (kWh over the hour)
    double fraction;  // load / peak, capped at kMaxHourlyFraction
};

// The hours whose load and peak are both positive, in the order the plant is
// asked: hour by hour, cooling before heating. cool and heat have n values.
std::vector<Demand> hourly_demands(const double* cool, const double* heat, std::size_t n, double peak_cool,
                                   double peak_heat);

// Electricity and delivered thermal energy of one side (kWh).
struct Totals {
    double electricity = 0.0;
    double delivered = 0.0;
    // Thermal energy q delivered at efficiency cop (> 0).
    void add(double q, double cop) {
        delivered += q;
        electricity += q / cop;
    }
};

}  // namespace energy
}  // namespace pelorand
