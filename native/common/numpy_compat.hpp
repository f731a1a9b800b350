// Reductions and grids that reproduce NumPy's float64 results bit for bit,
// for results that NumPy users compare, tie-break or total exactly.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand {

// a[k] of a series of n values, with NumPy's IndexError past its end (a
// pelorand::Error: safe without the GIL).
inline double element(const double* a, std::size_t n, std::size_t k) {
    if (k >= n) {
        fail(ErrorKind::Index, "index " + std::to_string(k) + " is out of bounds for axis 0 with size " + std::to_string(n));
    }
    return a[k];
}

// NumPy's pairwise summation of float64 (8 accumulators, 128-element leaves).
inline double pairwise_sum(const double* a, std::ptrdiff_t n, std::ptrdiff_t stride = 1) {
    constexpr std::ptrdiff_t kBlock = 128;
    if (n < 8) {
        double res = 0.0;
        for (std::ptrdiff_t i = 0; i < n; ++i) res += a[i * stride];
        return res;
    }
    if (n <= kBlock) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j * stride];
        std::ptrdiff_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (int j = 0; j < 8; ++j) r[j] += a[(i + j) * stride];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i * stride];
        return res;
    }
    std::ptrdiff_t n2 = n / 2;
    n2 -= n2 % 8;
    return pairwise_sum(a, n2, stride) + pairwise_sum(a + n2 * stride, n - n2, stride);
}

// np.sum of a 1-D float64 array.
inline double np_sum(const double* a, std::ptrdiff_t n, std::ptrdiff_t stride = 1) {
    // The output starts at the additive identity 0.0, so an all-negative-zero
    // input sums to +0.0 as in NumPy.
    return 0.0 + pairwise_sum(a, n, stride);
}
inline double np_sum(const std::vector<double>& v) { return np_sum(v.data(), static_cast<std::ptrdiff_t>(v.size())); }

// np.mean of a non-empty 1-D float64 array (sum, then one division).
inline double np_mean(const double* a, std::ptrdiff_t n, std::ptrdiff_t stride = 1) {
    return np_sum(a, n, stride) / static_cast<double>(n);
}
inline double np_mean(const std::vector<double>& v) { return np_mean(v.data(), static_cast<std::ptrdiff_t>(v.size())); }

// np.argmax / np.argmin: first occurrence wins; a NaN is the extreme.
inline std::ptrdiff_t np_argmax(const double* a, std::ptrdiff_t n) {
    std::ptrdiff_t best = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (a[i] != a[i]) return i;
        if (a[i] > a[best]) best = i;
    }
    return best;
}
inline std::ptrdiff_t np_argmin(const double* a, std::ptrdiff_t n) {
    std::ptrdiff_t best = 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if (a[i] != a[i]) return i;
        if (a[i] < a[best]) best = i;
    }
    return best;
}

// np.linspace(start, stop, num) with endpoint: start + i*step, last point = stop.
inline std::vector<double> np_linspace(double start, double stop, std::size_t num) {
    std::vector<double> y(num);
    if (num == 0) return y;
    if (num == 1) {
        y[0] = start;
        return y;
    }
    const double div = static_cast<double>(num - 1);
    const double delta = stop - start;
    const double step = delta / div;
    for (std::size_t i = 0; i < num; ++i) {
        const double fi = static_cast<double>(i);
        y[i] = (step == 0.0 ? (fi / div) * delta : fi * step) + start;
    }
    y[num - 1] = stop;
    return y;
}

// np.arange(start, stop, step) for floats: NumPy's length,
// ceil((stop - start) / step) (none when not positive), and NumPy's values,
// start + i * delta with delta = (start + step) - start (not step itself).
inline std::vector<double> np_arange(double start, double stop, double step) {
    const double span = stop - start;
    // NumPy divides the span by the step as Python floats.
    if (step == 0.0) fail_division_by_zero(span, step);
    const double ratio = span / step;
    double length;
    if (ratio == 0.0 && span != 0.0) {
        length = std::signbit(ratio) ? 0.0 : 1.0;
    } else {
        if (std::isnan(ratio)) fail(ErrorKind::Value, "arange: cannot compute length");
        length = std::ceil(ratio);
        if (!(std::fabs(length) < 9.2e18)) fail(ErrorKind::Value, "Maximum allowed size exceeded");
    }
    if (length <= 0.0) return {};
    const auto n = static_cast<std::size_t>(length);
    std::vector<double> y(n);
    y[0] = start;
    if (n > 1) {
        const double next = start + step;
        const double delta = next - start;
        y[1] = next;
        for (std::size_t i = 2; i < n; ++i) y[i] = start + static_cast<double>(i) * delta;
    }
    return y;
}

}  // namespace pelorand
