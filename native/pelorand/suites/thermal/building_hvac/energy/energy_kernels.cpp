#include "energy_kernels.hpp"

#include <cmath>

#include "common/pyarith.hpp"

namespace pelorand {
namespace energy {

double clip_unit(double x) {
    if (std::isnan(x)) return x;
    if (x < 0.0) return 0.0;
    if (x > 1.0) return 1.0;
    return x;
}

double heating_fraction(double t_out, double t_design, double peak_kw, double balance) {
    if (peak_kw <= 0.0 || t_design >= balance) return 0.0;
    return clip_unit((balance - t_out) / (balance - t_design));
}

double cooling_fraction(double t_out, double t_design, double peak_kw, double balance) {
    if (peak_kw <= 0.0 || t_design <= balance) return 0.0;
    return clip_unit((t_out - balance) / (t_design - balance));
}

std::vector<Demand> hourly_demands(const double* cool, const double* heat, std::size_t n, double peak_cool,
                                   double peak_heat) {
    std::vector<Demand> out;
    for (std::size_t h = 0; h < n; ++h) {
        const double qc = cool[h];
        if (qc > 0.0 && peak_cool > 0.0) out.push_back({h, true, qc, py_min2(qc / peak_cool, kMaxHourlyFraction)});
        const double qh = heat[h];
        if (qh > 0.0 && peak_heat > 0.0) out.push_back({h, false, qh, py_min2(qh / peak_heat, kMaxHourlyFraction)});
    }
    return out;
}

}  // namespace energy
}  // namespace pelorand
