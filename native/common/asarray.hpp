// np.asarray(values, dtype=np.float64): the array NumPy code would work on,
// of any shape (a scalar stays 0-d), with NumPy's own conversion errors.
#pragma once

#include <nanobind/nanobind.h>

#include "common/pyobjects.hpp"

namespace pelorand {
namespace nb = nanobind;

inline nb::object as_float64_array(nb::handle values) {
    nb::object np = numpy();
    return np.attr("asarray")(values, nb::arg("dtype") = np.attr("float64"));
}

}  // namespace pelorand
