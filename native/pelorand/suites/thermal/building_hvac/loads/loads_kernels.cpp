/*
 * Computes wall fluxes, daily means, clipped loads, totals and extremes from hourly arrays. The
 * functions share no state and read caller-owned data by pointer and length. Empty input is mostly
 * the caller's concern.
 */
#include "loads_kernels.hpp"

#include <algorithm>

#include "common/numpy_compat.hpp"

namespace pelorand {
namespace loads {

std::vector<double> ctf_flux(const double* y, std::size_t m, const double* z, std::size_t mz, const double* t_ext,
                             std::size_t n, double t_int) {
    const double z_sum = np_sum(z, static_cast<std::ptrdiff_t>(mz));
    const double base = t_int * z_sum;
    std::vector<double> q(n);
    for (std::size_t h = 0; h < n; ++h) {
        // Terms in order; those reaching before hour 0 take its temperature.
        double acc = 0.0;
        // Keeps the unsigned h - j from wrapping: with m = 13 and h = 2, three terms read t_ext[2]
        // to t_ext[0] and ten reuse t_ext[0].
        const std::size_t reached = std::min(m, h + 1);
        for (std::size_t j = 0; j < reached; ++j) acc += y[j] * t_ext[h - j];
        for (std::size_t j = reached; j < m; ++j) acc += y[j] * t_ext[0];
        // With y summing to -0.5 and z to 0.5, 24 °C inside and a steady 34 °C outside give 12 -
        // 17 = -5 W/m².
        q[h] = base + acc;
    }
    return q;
}

void close_series(std::vector<double>& series, double target) {
    const double total = np_sum(series);
    // Needs a non-empty series; response_series raises its index error first.
    series.back() += target - total;
}

std::vector<double> daily_means(const double* t, std::size_t n) {
    const std::size_t days = n / 24;
    std::vector<double> means(days);
    for (std::size_t d = 0; d < days; ++d) means[d] = np_mean(t + 24 * d, 24);
    return means;
}

std::vector<double> masked_load_kw(const double* net, const double* t_ext, std::size_t n, double balance,
                                   bool cooling) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool on = cooling ? t_ext[i] >= balance : t_ext[i] <= balance;
        // Heating demand is a negative net, so -3000 W becomes 3 kW; a NaN temperature fails
        // either test and gives 0.0.
        const double load = on ? clip_at_zero(cooling ? net[i] : -net[i]) : 0.0;
        out[i] = load / 1000.0;
    }
    return out;
}

double positive_part_kwh(const double* q, std::size_t n, bool negate) {
    std::vector<double> part(n);
    for (std::size_t i = 0; i < n; ++i) part[i] = clip_at_zero(negate ? -q[i] : q[i]);
    return np_sum(part) / 1000.0;
}

double np_max(const double* a, std::size_t n) {
    double best = a[0];
    for (std::size_t i = 0; i < n; ++i) {
        // Tested first because a NaN loses every comparison and would be skipped.
        if (std::isnan(a[i])) return a[i];
        if (a[i] > best) best = a[i];
    }
    return best;
}

double np_min(const double* a, std::size_t n) {
    double best = a[0];
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(a[i])) return a[i];
        if (a[i] < best) best = a[i];
    }
    return best;
}

}  // namespace loads
}  // namespace pelorand
