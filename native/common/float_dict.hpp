// {key: float(value) for key, value in mapping.items()}: a new dict with the
// mapping's keys in their order and every value converted with float().
#pragma once

#include <nanobind/nanobind.h>

#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace pelorand {
namespace nb = nanobind;

inline nb::dict float_dict(nb::handle mapping) {
    nb::dict out;
    nb::object items = attr_of(mapping, "items")();
    for (nb::handle pair : items) {
        auto [key, value] = unpack_pair(pair);
        out[key] = nb::float_(py_float(value));
    }
    return out;
}

}  // namespace pelorand
