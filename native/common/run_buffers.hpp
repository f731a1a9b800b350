// Buffers of a loop that runs Python code between its reads and writes.
//
// Python code (a callback, a replaced service, an element's __float__) can
// resize a NumPy array in place (ndarray.resize(..., refcheck=False)), which
// frees its buffer even while a reference or a buffer export is held. A loop
// therefore reads caller arrays through a private copy taken before the first
// Python call, and writes results into arrays it allocated itself.
//
// Result arrays are allocated by NumPy before the first step, so a run whose
// results cannot be held fails at once with NumPy's own MemoryError instead
// of after all its work.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <vector>

#include "common/arrays.hpp"

namespace pelorand {
namespace nb = nanobind;

// The float64 values of any array-like (flattened in C order), as a copy
// that no Python code can resize or free; ndim: the number of dimensions it
// had, for a caller that checks the shape after converting its other
// arguments.
inline std::vector<double> float64_values(nb::handle obj, std::size_t& ndim) {
    Float64View view(obj);
    ndim = view.ndim();
    return std::vector<double>(view.data(), view.data() + view.size());
}
inline std::vector<double> float64_values(nb::handle obj) {
    std::size_t ndim = 0;
    return float64_values(obj, ndim);
}

// np.zeros(shape) and a pointer to its data; the pointer stays valid while
// the returned object lives and no Python code holds the array.
inline PyArray numpy_zeros(nb::handle shape) {
    PyArray out;
    out.obj = nb::module_::import_("numpy").attr("zeros")(shape);
    out.data = nb::cast<nb::ndarray<double, nb::c_contig, nb::device::cpu>>(out.obj).data();
    return out;
}
inline PyArray numpy_zeros(std::size_t n) { return numpy_zeros(nb::make_tuple(n)); }
inline PyArray numpy_zeros(std::size_t rows, std::size_t cols) { return numpy_zeros(nb::make_tuple(rows, cols)); }

}  // namespace pelorand
