// Guards for values that must be finite before they enter a calculation or
// leave one as a result: a NaN or infinity is an error naming the quantity
// and its value, never a silent NaN total.
//
// The suites word these messages differently, and callers match on them, so
// there is one function per message form:
//   finite_got       "<name> must be finite, got nan"
//   finite_sentence  "<quantity> must be finite; got nan °C."
//   finite_equals    "<name> = nan is not finite", optionally with a unit
//                    after the value and advice after a colon
//   finite_result    finite_equals naming the inputs of an overflowed result
//   above_absolute_zero  "<quantity> must be above -273.16 °C; got -300.0 °C."
// Each returns the value when it is finite (above absolute zero). Without an exception type they
// throw pelorand::Error (a ValueError once it reaches Python; safe without
// the GIL, so kernels use them too); with one (a module's own ValueError
// subclass, or PyExc_ValueError where a caller catches Python errors) they
// raise that Python exception, which needs the GIL. Names are string views:
// a check that passes, the usual case in an hourly loop, builds no string.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/arrays.hpp"
#include "common/errors.hpp"
#include "common/format.hpp"
#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

namespace detail {
[[noreturn]] inline void not_finite(const std::string& message, PyObject* exc_type) {
    if (exc_type == nullptr) fail(ErrorKind::Value, message);
    raise(exc_type, message);
}
}  // namespace detail

// "<name> must be finite, got <repr(x)>"
inline double finite_got(std::string_view name, double x, PyObject* exc_type = nullptr) {
    if (!std::isfinite(x)) detail::not_finite(std::string(name) + " must be finite, got " + repr_double(x), exc_type);
    return x;
}

// "<quantity> must be finite; got <repr(x)><unit>." (unit with its leading
// space, e.g. " °C", or empty)
inline double finite_sentence(std::string_view quantity, double x, std::string_view unit = "",
                              PyObject* exc_type = nullptr) {
    if (!std::isfinite(x)) {
        detail::not_finite(std::string(quantity) + " must be finite; got " + repr_double(x) + std::string(unit) + ".",
                           exc_type);
    }
    return x;
}

// "<name> = <repr(x)><unit> is not finite", followed by ": <advice>" when
// advice is given (unit with its leading space, or empty).
inline double finite_equals(std::string_view name, double x, std::string_view unit = "",
                            std::string_view advice = "", PyObject* exc_type = nullptr) {
    if (!std::isfinite(x)) {
        std::string message = std::string(name) + " = " + repr_double(x) + std::string(unit) + " is not finite";
        if (!advice.empty()) message += ": " + std::string(advice);
        detail::not_finite(message, exc_type);
    }
    return x;
}

// A result computed from finite inputs that came out NaN or infinite (an
// overflow, or a division by a subnormal): "<name> = inf<unit> is not
// finite: computed from a = 1.0, b = 5e-324" (finite_equals form), naming
// the inputs it came from.
inline double finite_result(const std::string& name, double x, const std::string& unit,
                            std::initializer_list<std::pair<const char*, double>> inputs,
                            PyObject* exc_type = nullptr) {
    if (!std::isfinite(x)) {
        std::string from = "computed from ";
        bool first = true;
        for (const auto& [input, value] : inputs) {
            if (!first) from += ", ";
            first = false;
            from += std::string(input) + " = " + repr_double(value);
        }
        finite_equals(name, x, unit, from, exc_type);
    }
    return x;
}

// A temperature in °C above absolute zero, T + kelvin_offset > 0 (the
// freeze-drying models take 273.16 as their offset). NaN passes: the finite
// checks name it.
inline double above_absolute_zero(std::string_view quantity, double T, double kelvin_offset,
                                  PyObject* exc_type = nullptr) {
    if (T + kelvin_offset <= 0.0) {
        detail::not_finite(std::string(quantity) + " must be above " + repr_double(-kelvin_offset) + " °C; got " + repr_double(T) +
                               " °C.",
                           exc_type);
    }
    return T;
}

// float(obj), which must be finite (finite_equals form).
inline double finite_float_equals(nb::handle obj, const std::string& name, PyObject* exc_type = nullptr) {
    return finite_equals(name, py_float(obj), "", "", exc_type);
}

// Every value of a series finite, else the first bad one is named with its
// index: "<name>[5] must be finite, got nan".
inline void finite_series_got(const std::string& name, const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) finite_got(name + "[" + std::to_string(i) + "]", x[i]);
    }
}

// A series handed in by a caller (list, tuple or array of any numeric dtype)
// as a one-dimensional private copy that no Python code run later can resize
// or free; its values are checked separately (finite_series_got), where the
// calculation's own errors come first.
inline std::vector<double> series_values(nb::handle values, const std::string& name) {
    Float64View v(values);
    if (v.ndim() != 1) {
        raise_value_error(name + " must be one-dimensional, got " + std::to_string(v.ndim()) + " dimensions");
    }
    return std::vector<double>(v.data(), v.data() + v.size());
}

// series_values whose values are all finite: the calculations that take
// hourly load profiles cannot use a NaN hour.
inline std::vector<double> finite_values(nb::handle values, const std::string& name) {
    std::vector<double> v = series_values(values, name);
    finite_series_got(name, v.data(), v.size());
    return v;
}

}  // namespace pelorand
