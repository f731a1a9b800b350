// Python's binary arithmetic on objects (a + b, a - b, a * b, a / b, int(a))
// through the number protocol, for values a Part computes in Python from
// fields of a caller's object: types combine and fail exactly as in Python
// (None * 60.0 is Python's TypeError, int(nan) its ValueError).
#pragma once

#include <nanobind/nanobind.h>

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

}  // namespace pelorand
