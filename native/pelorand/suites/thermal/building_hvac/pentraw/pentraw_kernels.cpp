#include "pentraw_kernels.hpp"

#include <cmath>

#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand {
namespace pentraw {

double vav_supply_flow(double peak_kw, double supply_dt, double rho_cp, double w_per_kw) {
    return div_checked(py_max2(peak_kw, 1.0) * w_per_kw, rho_cp * 1000.0 * supply_dt);
}

FanPump vav_fan_pump(const double* cool, const double* heat, std::size_t n, double peak_kw, double p_fan_full,
                     double fan_min, double pump_w_per_kw, Checkpoint& checkpoint) {
    FanPump out;
    for (std::size_t h = 0; h < n; ++h) {
        checkpoint();
        const double active = active_load(heat[h], cool[h]);
        const double plr = peak_kw > 0.0 ? py_min2(active / peak_kw, 1.0) : 0.0;
        const double ratio = fan_min > plr ? fan_min : plr;
        // ratio ** 3 is pow(), as in Python (x*x*x can differ in the last bit).
        out.fan += p_fan_full * std::pow(ratio, 3.0);
        out.pump += pump_kwh(active, pump_w_per_kw);
    }
    return out;
}

}  // namespace pentraw
}  // namespace pelorand
