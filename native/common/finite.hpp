// Guards for values that must be finite before they enter a calculation or
// leave one as a result: a NaN or infinity is a ValueError naming the
// quantity and its value ("<name> must be finite, got nan"), never a silent
// NaN total. Plain C++ (pelorand::Error), usable in kernels and bindings.
#pragma once

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand {

inline double require_finite(const std::string& name, double value) {
    if (!std::isfinite(value)) fail(ErrorKind::Value, name + " must be finite, got " + repr_double(value));
    return value;
}

}  // namespace pelorand
