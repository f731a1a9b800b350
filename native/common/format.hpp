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

// Python's float arithmetic and math functions where they raise. Each error
// names the operation and its operands (see PyOperation), so that Python
// itself words the message; the text here is shown only should it not.

// a / b with Python's ZeroDivisionError.
[[noreturn]] inline void fail_division_by_zero(double a, double b) {
    fail(ErrorKind::ZeroDivision, "float division by zero", PyOperation::TrueDivide, a, b);
}
inline double div_checked(double a, double b) {
    if (b == 0.0) fail_division_by_zero(a, b);
    return a / b;
}

// a % b, a // b and divmod(a, b) of two floats, computed as the interpreter
// does: the remainder takes the sign of the divisor and the quotient is
// snapped to the nearest integral value.
struct FloorDivision {
    double quotient;
    double remainder;
};
namespace detail {
// The remainder with the divisor's sign (a zero one signed as the divisor).
inline double float_remainder(double a, double b) {
    const double mod = std::fmod(a, b);
    if (mod == 0.0) return std::copysign(0.0, b);
    return (b < 0.0) != (mod < 0.0) ? mod + b : mod;
}
inline FloorDivision float_divmod(double a, double b) {
    const double mod = std::fmod(a, b);
    // The quotient of the C remainder, one less where the remainder moves
    // to the divisor's sign.
    double div = (a - mod) / b;
    if (mod != 0.0 && (b < 0.0) != (mod < 0.0)) div -= 1.0;
    double floordiv;
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, a / b);
    }
    return {floordiv, float_remainder(a, b)};
}
}  // namespace detail
inline double mod_checked(double a, double b) {
    if (b == 0.0) fail(ErrorKind::ZeroDivision, "float modulo by zero", PyOperation::Modulo, a, b);
    return detail::float_remainder(a, b);
}
inline double floordiv_checked(double a, double b) {
    if (b == 0.0) fail(ErrorKind::ZeroDivision, "float floor division by zero", PyOperation::FloorDivide, a, b);
    return detail::float_divmod(a, b).quotient;
}
inline FloorDivision divmod_checked(double a, double b) {
    if (b == 0.0) fail(ErrorKind::ZeroDivision, "float divmod()", PyOperation::Divmod, a, b);
    return detail::float_divmod(a, b);
}

// a ** b for floats. Python raises for 0 ** a negative finite power (0 **
// -inf is inf) and on overflow. A finite negative base with a non-integer
// exponent would give a complex number, which no calculation here can use:
// that is a ValueError naming both.
inline double pow_checked(double a, double b) {
    if (a == 0.0 && b < 0.0 && std::isfinite(b)) {
        fail(ErrorKind::ZeroDivision, "0.0 cannot be raised to a negative power", PyOperation::Power, a, b);
    }
    if (a < 0.0 && std::isfinite(a) && std::isfinite(b) && std::floor(b) != b) {
        fail(ErrorKind::Value, "negative base " + repr_double(a) + " raised to the non-integer power " +
                                   repr_double(b) + " has no real value");
    }
    const double r = std::pow(a, b);
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) {
        fail(ErrorKind::Overflow, "(34, 'Numerical result out of range')", PyOperation::Power, a, b);
    }
    return r;
}

// The math module's functions of one float with its errors: a domain error
// (ValueError) where the result is not a real number or is infinite for a
// finite argument, a range error (OverflowError) where it overflows.
namespace detail {
[[noreturn]] inline void fail_math_domain(PyOperation op, double x) {
    fail(ErrorKind::Value, "math domain error", op, x);
}
}  // namespace detail
inline double log_checked(double x) {
    if (x <= 0.0) detail::fail_math_domain(PyOperation::Log, x);
    return std::log(x);
}
inline double log10_checked(double x) {
    if (x <= 0.0) detail::fail_math_domain(PyOperation::Log10, x);
    return std::log10(x);
}
// math.log(x, base): log(x) / log(base), so a base of 1 divides by zero.
inline double log_checked(double x, double base) {
    if (x <= 0.0 || base <= 0.0) fail(ErrorKind::Value, "math domain error", PyOperation::LogBase, x, base);
    const double den = std::log(base);
    if (den == 0.0) fail(ErrorKind::ZeroDivision, "float division by zero", PyOperation::LogBase, x, base);
    return std::log(x) / den;
}
inline double sqrt_checked(double x) {
    if (x < 0.0) detail::fail_math_domain(PyOperation::Sqrt, x);
    return std::sqrt(x);
}
inline double exp_checked(double x) {
    const double r = std::exp(x);
    if (std::isinf(r) && std::isfinite(x)) fail(ErrorKind::Overflow, "math range error", PyOperation::Exp, x);
    return r;
}
inline double acos_checked(double x) {
    if (std::fabs(x) > 1.0) detail::fail_math_domain(PyOperation::Acos, x);
    return std::acos(x);
}
inline double asin_checked(double x) {
    if (std::fabs(x) > 1.0) detail::fail_math_domain(PyOperation::Asin, x);
    return std::asin(x);
}
inline double atanh_checked(double x) {
    if (std::fabs(x) >= 1.0) detail::fail_math_domain(PyOperation::Atanh, x);
    return std::atanh(x);
}
inline double sin_checked(double x) {
    if (std::isinf(x)) detail::fail_math_domain(PyOperation::Sin, x);
    return std::sin(x);
}
inline double cos_checked(double x) {
    if (std::isinf(x)) detail::fail_math_domain(PyOperation::Cos, x);
    return std::cos(x);
}
inline double tan_checked(double x) {
    if (std::isinf(x)) detail::fail_math_domain(PyOperation::Tan, x);
    return std::tan(x);
}

// x ** y of two floats in a formula that cannot overflow, as the interpreter
// computes it: the C library's pow at run time. A constant exponent would let
// the compiler write pow(x, 2.0) as x * x, which pow does not always match.
inline double float_pow(double x, double y) {
    volatile double exponent = y;
    return std::pow(x, exponent);
}

// The checks int() makes before turning a float into an integer (math.ceil
// and round convert their result the same way).
inline void check_integral_conversion(double x) {
    if (std::isnan(x)) fail(ErrorKind::Value, "cannot convert float NaN to integer", PyOperation::Int, x);
    if (std::isinf(x)) fail(ErrorKind::Overflow, "cannot convert float infinity to integer", PyOperation::Int, x);
}

// int(x) for a float, truncating toward zero; never converts a non-finite
// value (undefined behaviour in C++).
inline long long int_from_double(double x) {
    check_integral_conversion(x);
    if (std::fabs(x) >= 9.2e18) fail(ErrorKind::Overflow, "integer too large for this calculation: " + repr_double(x));
    return static_cast<long long>(x);
}

}  // namespace pelorand
