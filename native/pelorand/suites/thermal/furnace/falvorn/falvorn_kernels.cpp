#include "falvorn_kernels.hpp"

#include <cmath>
#include <cstddef>

#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand::falvorn {

BalanceTerms balance_terms(double lhv_mj_kg, double m_fg, double cp_flue, double t_flue, double t_amb,
                           double other_fraction) {
    const double h = lhv_mj_kg * 1000.0;
    const double c_fg = m_fg * cp_flue * (t_flue - t_amb);
    return {h, c_fg, h * (1.0 - other_fraction) - c_fg};
}

BalanceFlows balance_flows(const BalanceTerms& terms, double q_useful, double q_wall, double other_fraction) {
    const double mdot = div_checked(q_useful + q_wall, terms.denominator);
    const double q_fuel = mdot * terms.h;
    return {mdot, q_fuel, mdot * terms.c_fg, other_fraction * q_fuel};
}

double closure_residual(double q_fuel, double q_useful, double q_flue, double q_wall, double q_other) {
    return div_checked(std::fabs(q_fuel - (q_useful + q_flue + q_wall + q_other)), q_fuel);
}

double efficiency_pct(double q_useful, double q_fuel) { return q_fuel > 0.0 ? q_useful / q_fuel * 100.0 : 0.0; }

double air_preheat_kw(double mdot_fuel, double actual_air, double cp_air, double preheat_c, double t_amb) {
    return mdot_fuel * actual_air * cp_air * (preheat_c - t_amb);
}

double oxygen_enrichment_kw(double q_flue, double alpha, double theoretical_air) {
    const double alpha_new = py_max2(alpha - 0.1, 1.0);
    const double ratio = div_checked(1.0 + alpha_new * theoretical_air, 1.0 + alpha * theoretical_air);
    return q_flue * (1.0 - ratio);
}

Saving clamped_saving(double s_kw, double q_fuel) {
    const double kw = py_max2(s_kw, 0.0);
    return {kw, div_checked(kw, q_fuel) * 100.0};
}

ZoneStats zone_stats(const std::vector<double>& ts, double target) {
    ZoneStats z{};
    const std::size_t n = ts.size();
    z.t_max = builtin_max(ts);
    z.t_min = builtin_min(ts);
    z.t_mean = builtin_sum(ts) / static_cast<double>(n);
    if (n == 1) {
        z.spread = 0.0;
        z.std = 0.0;
        z.uniformity = 1.0;
    } else {
        z.spread = z.t_max - z.t_min;
        std::vector<double> squares;
        squares.reserve(n);
        for (double t : ts) squares.push_back(std::pow(t - z.t_mean, 2.0));
        z.std = std::pow(builtin_sum(squares) / static_cast<double>(n), 0.5);
        z.uniformity = 1.0 - div_checked(z.spread, 2.0 * (z.t_max + z.t_min));
    }
    std::vector<double> deviations;
    deviations.reserve(n);
    for (double t : ts) deviations.push_back(std::fabs(t - target));
    z.max_deviation = builtin_max(deviations);
    z.meets_band = true;
    for (double t : ts) {
        if (!(target - 25.0 <= t && t <= target + 25.0)) {
            z.meets_band = false;
            break;
        }
    }
    return z;
}

double dry_o2_pct(double co2, double n2, double o2) {
    const double dry = co2 + n2 + o2;
    if (dry <= 0.0) fail(ErrorKind::Value, "flue composition has no dry-gas species");
    return o2 / dry * 100.0;
}

}  // namespace pelorand::falvorn
