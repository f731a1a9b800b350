// NumPy arrays in and out of kernels without per-element Python calls.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstddef>
#include <cstdlib>
#include <utility>
#include <vector>

#include "common/allocation.hpp"

namespace pelorand {
namespace nb = nanobind;

using NumpyVector = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using NumpyMatrix = nb::ndarray<nb::numpy, double, nb::ndim<2>>;

// Hands a vector to NumPy without copying; the array owns the storage.
inline NumpyVector to_numpy(std::vector<double>&& values) {
    auto* owned = new std::vector<double>(std::move(values));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    return NumpyVector(owned->data(), {owned->size()}, owner);
}

// Row-major rows x cols matrix from a flat vector.
inline NumpyMatrix to_numpy(std::vector<double>&& values, std::size_t rows, std::size_t cols) {
    auto* owned = new std::vector<double>(std::move(values));
    nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<double>*>(p); });
    return NumpyMatrix(owned->data(), {rows, cols}, owner);
}

// A run's history as an array of shape (rows, width), or (rows,) when
// `matrix` is false; the array owns the trimmed block.
inline nb::object to_numpy(GrowingRows&& history, bool matrix) {
    const std::size_t rows = history.rows(), width = history.width();
    double* block = history.release();
    nb::capsule owner;
    try {
        owner = nb::capsule(block, [](void* p) noexcept { std::free(p); });
    } catch (...) {
        std::free(block);
        throw;
    }
    if (matrix) return nb::cast(NumpyMatrix(block, {rows, width}, owner));
    return nb::cast(NumpyVector(block, {rows * width}, owner));
}

// A NumPy float64 array together with a pointer to its data; the pointer
// stays valid while obj lives.
struct PyArray {
    nb::object obj;
    double* data = nullptr;
};

inline PyArray array_from(std::vector<double>&& values) {
    auto array = to_numpy(std::move(values));
    PyArray out;
    out.data = array.data();
    out.obj = nb::cast(array);
    return out;
}

// A read-only float64 view of any array-like (list, tuple, array of another
// dtype), converted once by NumPy. Keep the object alive while using data().
class Float64View {
public:
    explicit Float64View(nb::handle obj) {
        using namespace nb::literals;
        nb::object np = nb::module_::import_("numpy");
        array_ = np.attr("ascontiguousarray")(obj, "dtype"_a = np.attr("float64"));
        view_ = nb::cast<nb::ndarray<const double, nb::c_contig, nb::device::cpu>>(array_);
    }
    const double* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    std::size_t ndim() const { return view_.ndim(); }
    std::size_t shape(std::size_t i) const { return view_.shape(i); }
    nb::object array() const { return array_; }

private:
    nb::object array_;
    nb::ndarray<const double, nb::c_contig, nb::device::cpu> view_;
};

}  // namespace pelorand
