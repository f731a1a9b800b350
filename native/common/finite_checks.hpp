// Rejecting non-finite inputs with a message in the "name = value" form,
// e.g. "batch_load_kg = nan is not finite", raised as ValueError or as a
// module's own ValueError subclass.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <string>

#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

// Raises exc_type("<name> = <repr(x)> is not finite") when x is NaN or ±inf.
inline void require_finite(double x, const std::string& name, nb::handle exc_type = PyExc_ValueError) {
    if (std::isfinite(x)) return;
    PyErr_SetString(exc_type.ptr(), (name + " = " + py_repr(x) + " is not finite").c_str());
    throw nb::python_error();
}

// float(obj) that must be finite (see require_finite).
inline double finite_float(nb::handle obj, const std::string& name, nb::handle exc_type = PyExc_ValueError) {
    const double x = py_float(obj);
    require_finite(x, name, exc_type);
    return x;
}

}  // namespace pelorand
