// Python's binary arithmetic on objects (a + b, a - b, a * b, a / b, int(a))
// through the number protocol, for values computed with Python arithmetic from
// fields of a caller's object: types combine and fail exactly as in Python
// (None * 60.0 is Python's TypeError, int(nan) its ValueError). PyNum carries
// that arithmetic into formulas written once for doubles and objects.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>

#include "common/format.hpp"
#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

namespace detail {
inline nb::object number_result(PyObject* result) {
    if (!result) throw nb::python_error();
    return nb::steal(result);
}
}  // namespace detail

inline nb::object py_add(nb::handle a, nb::handle b) { return detail::number_result(PyNumber_Add(a.ptr(), b.ptr())); }
inline nb::object py_sub(nb::handle a, nb::handle b) {
    return detail::number_result(PyNumber_Subtract(a.ptr(), b.ptr()));
}
inline nb::object py_mul(nb::handle a, nb::handle b) {
    return detail::number_result(PyNumber_Multiply(a.ptr(), b.ptr()));
}
inline nb::object py_div(nb::handle a, nb::handle b) {
    return detail::number_result(PyNumber_TrueDivide(a.ptr(), b.ptr()));
}
inline nb::object py_int(nb::handle a) { return detail::number_result(PyNumber_Long(a.ptr())); }

// A Python number in a formula written once as a template over its number
// type: with double it is plain C++ (divide() gives Python's
// ZeroDivisionError), with PyNum every operator is Python's own, so values of
// any type (an int, a NumPy scalar, a str set on an attribute) combine,
// convert and fail as the same expression would in Python. A double operand
// becomes a Python float, as a literal in the expression would.
struct PyNum {
    nb::object v;
    PyNum(nb::object value) : v(std::move(value)) {}  // NOLINT: implicit, as a literal mixes in
    PyNum(double x) : v(nb::float_(x)) {}              // NOLINT
};

inline PyNum operator+(const PyNum& a, const PyNum& b) { return py_add(a.v, b.v); }
inline PyNum operator-(const PyNum& a, const PyNum& b) { return py_sub(a.v, b.v); }
inline PyNum operator*(const PyNum& a, const PyNum& b) { return py_mul(a.v, b.v); }
// a / b as Python divides: a zero divisor is its ZeroDivisionError.
inline double divide(double a, double b) { return div_checked(a, b); }
inline PyNum divide(const PyNum& a, const PyNum& b) { return py_div(a.v, b.v); }

inline bool operator>=(const PyNum& a, const PyNum& b) { return py_compare(a.v, b.v, Py_GE); }
inline bool operator>(const PyNum& a, const PyNum& b) { return py_compare(a.v, b.v, Py_GT); }
inline bool operator<(const PyNum& a, const PyNum& b) { return py_compare(a.v, b.v, Py_LT); }

// max(a, b): the first unless the second compares greater (as py_max2).
inline PyNum py_max2(const PyNum& a, const PyNum& b) { return b > a ? b : a; }

}  // namespace pelorand
