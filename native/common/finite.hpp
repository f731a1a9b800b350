// Guards for values that must be finite before they enter a calculation or
// leave one as a result: a NaN or infinity is a ValueError naming the
// quantity and its value ("<name> must be finite, got nan"), never a silent
// NaN total. Plain C++ (pelorand::Error), usable in kernels and bindings.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand {

inline double require_finite(const std::string& name, double value) {
    if (!std::isfinite(value)) fail(ErrorKind::Value, name + " must be finite, got " + repr_double(value));
    return value;
}

// Every value of a series finite, else the first bad one is named with its
// index: "<name>[5] must be finite, got nan".
inline void require_finite_series(const std::string& name, const double* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) require_finite(name + "[" + std::to_string(i) + "]", x[i]);
    }
}

}  // namespace pelorand
