// Numeric kernels of the building loads: response-factor superposition,
// design-day means, load synthesis and the hourly deadband. Plain C++ over
// contiguous float64 data; the binding layer owns every Python call.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace pelorand {
namespace loads {

constexpr double kStepSeconds = 300.0;
constexpr int kStepsPerHour = 12;  // 3600 s / 300 s

// NumPy's maximum(x, 0.0): NaN propagates, and a negative zero becomes +0.0.
inline double clip_at_zero(double x) {
    if (std::isnan(x)) return x;
    return x > 0.0 ? x : 0.0;
}

// Interior-surface flux (W/m², into the wall) of an opaque element for an
// hourly outdoor temperature series: q[h] = t_int * sum(z) + sum_j y[j] T(h-j),
// with the outdoor temperature before the series held at its first value.
std::vector<double> ctf_flux(const double* y, std::size_t m, const double* z, std::size_t mz, const double* t_ext,
                             std::size_t n, double t_int);

// Adds target - sum(series) to the last term so the series sums to target
// (NumPy's pairwise sum, as the closure is stated on np.sum).
void close_series(std::vector<double>& series, double target);

// Mean of each whole day (24 values) of an hourly series; a trailing part-day
// is ignored.
std::vector<double> daily_means(const double* t, std::size_t n);

// Hourly load in kW inside the deadband: where the outdoor temperature passes
// the balance test (t >= balance for cooling, t <= balance for heating), the
// load sign-corrected and clipped at zero, else 0.0.
std::vector<double> masked_load_kw(const double* net, const double* t_ext, std::size_t n, double balance,
                                   bool cooling);

// Annual kWh of the positive part of q (or of -q when negate), every hour counted.
double positive_part_kwh(const double* q, std::size_t n, bool negate);

// np.max / np.min of a non-empty array (NaN wins).
double np_max(const double* a, std::size_t n);
double np_min(const double* a, std::size_t n);

}  // namespace loads
}  // namespace pelorand
