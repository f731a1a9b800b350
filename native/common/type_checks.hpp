// Arguments whose type a function states: the function refuses another type
// itself, with a TypeError that names the argument and the type it got
// ("wall_layers must be a list of layer dicts, not tuple"), instead of the
// argument parser's "incompatible function arguments".
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

// TypeError "<what>, not <type name of value>" unless ok.
inline void require_type(nb::handle value, bool ok, const std::string& what) {
    if (!ok) raise_type_error(what + ", not " + Py_TYPE(value.ptr())->tp_name);
}

}  // namespace pelorand
