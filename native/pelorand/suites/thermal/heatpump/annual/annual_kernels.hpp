// Arithmetic of the annual heat-pump bin simulation: the linear part-load
// lines, the temperature slides of the cycle model with their limits, the
// defrost penalty and the bin energy sums. Plain C++; the binding layer
// makes every Python call (weather, COP map, cycle, seasonal metrics).
#pragma once

#include <cstddef>
#include <vector>

namespace pelorand {
namespace annual {

// Limits of the cycle model: the evaporating temperature never slides below
// the floor in heating, the condensing temperature never above the ceiling
// in cooling, and condensing must exceed evaporating by more than the lift.
constexpr double kEvapFloorC = -40.0;
constexpr double kCondCeilingC = 70.0;
constexpr double kMinLiftK = 1.0;

// Part-load fraction in [0, 1]: 0 at the balance temperature, 1 at the
// design temperature and beyond. Equal temperatures: ZeroDivisionError.
double heating_load(double t_out, double balance, double design);
double cooling_load(double t_out, double balance, double design);

// Evaporating temperature in heating, t_out - slide, not below the floor.
double heating_evaporating_temp(double t_out, double slide);
// Condensing temperature in cooling, t_out + slide, not above the ceiling.
double cooling_condensing_temp(double t_out, double slide);
// Whether the cycle has lift enough to be solved: in heating the slid
// evaporating temperature against the design condensing temperature, in
// cooling the slid condensing temperature against the design evaporating one.
bool heating_lift_ok(double t_evap, double t_cond);
bool cooling_lift_ok(double t_cond, double t_evap);

struct Defrost {
    double t_min, t_max;  // frost band, both ends inclusive, °C
    double fraction;      // share of a frost hour spent defrosting
    double recovery;      // share of the defrost heat that is not lost
};
// The heating COP after the defrost loss (unchanged outside the frost band).
double defrost_penalty(double cop, double t_out, const Defrost& d);

// A COP that can carry energy: finite and above zero.
bool usable_cop(double cop);

struct BinValues {
    double hours;
    double load_fraction;
    double cop;
};
struct BinEnergy {
    double delivered;    // kWh
    double electricity;  // kWh
};
// Σ hours × load fraction × design kW over all bins, and the same divided by
// the COP over the bins whose COP is above zero (each a built-in sum).
BinEnergy bin_energy(const std::vector<BinValues>& bins, double design_kw);

}  // namespace annual
}  // namespace pelorand
