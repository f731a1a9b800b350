#include "annual_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand {
namespace annual {

namespace {
// float(np.clip(x, 0.0, 1.0)) for the finite ratios of the load lines.
double clip_unit(double x) { return std::min(std::max(x, 0.0), 1.0); }
}  // namespace

double heating_load(double t_out, double balance, double design) {
    return clip_unit(div_checked(balance - t_out, balance - design));
}

double cooling_load(double t_out, double balance, double design) {
    return clip_unit(div_checked(t_out - balance, design - balance));
}

double heating_evaporating_temp(double t_out, double slide) { return py_max2(t_out - slide, kEvapFloorC); }

double cooling_condensing_temp(double t_out, double slide) { return py_min2(t_out + slide, kCondCeilingC); }

bool heating_lift_ok(double t_evap, double t_cond) { return !(t_evap >= t_cond - kMinLiftK); }

bool cooling_lift_ok(double t_cond, double t_evap) { return !(t_cond <= t_evap + kMinLiftK); }

double defrost_penalty(double cop, double t_out, const Defrost& d) {
    if (d.t_min <= t_out && t_out <= d.t_max) {
        const double loss = d.fraction * (1.0 - d.recovery);
        return cop * (1.0 - loss);
    }
    return cop;
}

bool usable_cop(double cop) { return std::isfinite(cop) && cop > 0.0; }

BinEnergy bin_energy(const std::vector<BinValues>& bins, double design_kw) {
    std::vector<double> delivered, electricity;
    delivered.reserve(bins.size());
    electricity.reserve(bins.size());
    for (const BinValues& b : bins) {
        const double q = b.hours * b.load_fraction * design_kw;
        delivered.push_back(q);
        if (b.cop > 0.0) electricity.push_back(q / b.cop);
    }
    return {builtin_sum(delivered), builtin_sum(electricity)};
}

}  // namespace annual
}  // namespace pelorand
