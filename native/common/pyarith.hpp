// Python's built-in arithmetic on sequences of floats, for kernels whose
// formula is written in Python: sum(), max(), min(), math.ceil(), round().
// Plain C++ (errors are pelorand::Error); the running interpreter's version
// decides which sum() is reproduced.
#pragma once

#include <patchlevel.h>  // PY_VERSION_HEX only: no interpreter API here

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand {

// sum(values) of a non-empty list of floats, bit for bit. The start value is
// the int 0, so the first term is 0 + x0 (turning -0.0 into 0.0). Python 3.12
// and later compensate the running sum (Neumaier); 3.11 adds straight.
// An empty list sums to the int 0 in Python: callers that can see one must
// return that int themselves (see py_sum in pyhelpers.hpp).
inline double builtin_sum(const double* x, std::size_t n, std::ptrdiff_t stride = 1) {
    if (n == 0) return 0.0;
    double sum = 0.0 + x[0];
#if PY_VERSION_HEX >= 0x030C0000
    double c = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const double v = x[static_cast<std::ptrdiff_t>(i) * stride];
        const double t = sum + v;
        if (std::fabs(sum) >= std::fabs(v)) {
            c += (sum - t) + v;
        } else {
            c += (v - t) + sum;
        }
        sum = t;
    }
    // As CPython: keep the sign of a negative result and never turn an
    // infinite sum into NaN.
    if (c != 0.0 && std::isfinite(c)) sum += c;
#else
    for (std::size_t i = 1; i < n; ++i) sum += x[static_cast<std::ptrdiff_t>(i) * stride];
#endif
    return sum;
}
inline double builtin_sum(const std::vector<double>& v) { return builtin_sum(v.data(), v.size()); }

// The message of max()/min() of an empty iterable in this Python, should the
// interpreter asked for its own not raise.
inline std::string empty_extreme_message(const char* fn) {
#if PY_VERSION_HEX >= 0x030C0000
    return std::string(fn) + "() iterable argument is empty";
#else
    return std::string(fn) + "() arg is an empty sequence";
#endif
}

// max(values): the first item, replaced by each later item that compares
// greater, so a NaN's position decides (max([nan, 1.0]) is nan, max([1.0,
// nan]) is 1.0). Empty: Python's ValueError.
inline double builtin_max(const double* x, std::size_t n) {
    if (n == 0) fail(ErrorKind::Value, empty_extreme_message("max"), PyOperation::MaxOfEmpty, 0.0);
    double best = x[0];
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i] > best) best = x[i];
    }
    return best;
}
inline double builtin_max(const std::vector<double>& v) { return builtin_max(v.data(), v.size()); }

// min(values), the mirror of builtin_max.
inline double builtin_min(const double* x, std::size_t n) {
    if (n == 0) fail(ErrorKind::Value, empty_extreme_message("min"), PyOperation::MinOfEmpty, 0.0);
    double best = x[0];
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i] < best) best = x[i];
    }
    return best;
}
inline double builtin_min(const std::vector<double>& v) { return builtin_min(v.data(), v.size()); }

// max(a, b) / min(a, b) of two floats with Python's rule (the first unless
// the second compares greater / smaller).
inline double py_max2(double a, double b) { return b > a ? b : a; }
inline double py_min2(double a, double b) { return b < a ? b : a; }

// math.ceil(x) as a double holding an integer value; NaN and inf raise as in
// Python. (Python's result is an int of any size; use py_ceil in
// pyhelpers.hpp to hand one back.)
inline double ceil_checked(double x) {
    check_integral_conversion(x);
    return std::ceil(x);
}

// round(x) with no ndigits: half to even, NaN and inf raise as in Python.
inline double round_half_even(double x) {
    check_integral_conversion(x);
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    return r;
}

// A whole-number double that is known to fit, as a count (e.g. a number of
// steps after ceil_checked/round_half_even and a range check).
inline long long to_count(double whole, const char* what) {
    check_integral_conversion(whole);
    if (std::fabs(whole) >= 9.0e18) fail(ErrorKind::Overflow, std::string(what) + " is too large: " + repr_double(whole));
    return static_cast<long long>(whole);
}

}  // namespace pelorand
