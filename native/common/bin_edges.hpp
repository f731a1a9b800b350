// Temperature-bin edge lists: every second whole degree from first to last,
// both included, as a list of Python floats ([-26.0, -24.0, ..., 16.0]).
#pragma once

#include <nanobind/nanobind.h>

namespace pelorand {
namespace nb = nanobind;

inline nb::list even_bin_edges(int first, int last) {
    nb::list edges;
    for (int e = first; e <= last; e += 2) edges.append(nb::float_(static_cast<double>(e)));
    return edges;
}

}  // namespace pelorand
