// Python's arithmetic rules and number display for plain C++ kernels (no
// interpreter needed): repr() of a float, and the operations where Python
// raises instead of returning inf or nan. Errors are pelorand::Error and reach
// Python as the matching exception type.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/errors.hpp"

namespace pelorand {

// repr(x) of a Python float: shortest round-trip digits, fixed notation for
// decimal exponents -5 < e < 16 (always with a fractional part), otherwise
// "d.ddde±XX".
inline std::string repr_double(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    std::string sign;
    if (!mant.empty() && mant[0] == '-') {
        sign = "-";
        mant.erase(0, 1);
    }
    std::string digits;
    for (char c : mant) {
        if (c != '.') digits.push_back(c);
    }
    if (exp10 < -4 || exp10 >= 16) {
        std::string out = sign + digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        const int a = std::abs(exp10);
        out += (exp10 < 0 ? "e-" : "e+");
        if (a < 10) out += "0";
        out += std::to_string(a);
        return out;
    }
    const int point = exp10 + 1;  // digits before the decimal point
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return sign + out;
}

// a / b with Python's ZeroDivisionError.
inline double div_checked(double a, double b) {
    if (b == 0.0) fail(ErrorKind::ZeroDivision, "float division by zero");
    return a / b;
}

// a ** b for floats. Python raises for 0 ** negative and on overflow. A
// negative base with a non-integer exponent would give a complex number,
// which no calculation here can use: that is a ValueError naming both.
inline double pow_checked(double a, double b) {
    if (a == 0.0 && b < 0.0) fail(ErrorKind::ZeroDivision, "0.0 cannot be raised to a negative power");
    if (a < 0.0 && std::isfinite(b) && std::floor(b) != b) {
        fail(ErrorKind::Value, "negative base " + repr_double(a) + " raised to the non-integer power " +
                                   repr_double(b) + " has no real value");
    }
    const double r = std::pow(a, b);
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) {
        fail(ErrorKind::Overflow, "(34, 'Numerical result out of range')");
    }
    return r;
}

// math.log / math.sqrt / math.exp with Python's errors.
inline double log_checked(double x) {
    if (x <= 0.0) fail(ErrorKind::Value, "math domain error");
    return std::log(x);
}
inline double sqrt_checked(double x) {
    if (x < 0.0) fail(ErrorKind::Value, "math domain error");
    return std::sqrt(x);
}
inline double exp_checked(double x) {
    const double r = std::exp(x);
    if (std::isinf(r) && std::isfinite(x)) fail(ErrorKind::Overflow, "math range error");
    return r;
}
// math.sin / math.cos: an infinite argument is Python's ValueError.
inline double sin_checked(double x) {
    if (std::isinf(x)) fail(ErrorKind::Value, "math domain error");
    return std::sin(x);
}
inline double cos_checked(double x) {
    if (std::isinf(x)) fail(ErrorKind::Value, "math domain error");
    return std::cos(x);
}

// x ** y of two floats in a formula that cannot overflow, as the interpreter
// computes it: the C library's pow at run time. A constant exponent would let
// the compiler write pow(x, 2.0) as x * x, which pow does not always match.
inline double float_pow(double x, double y) {
    volatile double exponent = y;
    return std::pow(x, exponent);
}

// int(x) for a float, truncating toward zero; never converts a non-finite
// value (undefined behaviour in C++).
inline long long int_from_double(double x) {
    if (std::isnan(x)) fail(ErrorKind::Value, "cannot convert float NaN to integer");
    if (std::isinf(x)) fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
    if (std::fabs(x) >= 9.2e18) fail(ErrorKind::Overflow, "integer too large for this calculation: " + repr_double(x));
    return static_cast<long long>(x);
}

}  // namespace pelorand
