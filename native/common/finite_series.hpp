// A series handed in by a caller (list, tuple or array of any numeric dtype)
// as a one-dimensional float64 view whose values are all finite: the
// calculations that take hourly load profiles cannot use a NaN hour.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "common/arrays.hpp"
#include "common/finite.hpp"
#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

inline Float64View finite_series(nb::handle values, const std::string& name) {
    Float64View v(values);
    if (v.ndim() != 1) {
        raise_value_error(name + " must be one-dimensional, got " + std::to_string(v.ndim()) + " dimensions");
    }
    require_finite_series(name, v.data(), v.size());
    return v;
}

}  // namespace pelorand
