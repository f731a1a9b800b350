// A caller's array read (or written) through its own buffer export, with
// the element format, item size, dimensions and length taken from that
// export. A dtype or shape read earlier through Python attributes can lie
// (a subclass's property) or be out of date (Python code run since then can
// set `dtype` or resize the array); the export cannot. Take it after the
// last step that may run Python code.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace pelorand {
namespace nb = nanobind;

// A buffer format string that means one native float64 ('d', optionally
// with the native byte-order prefix).
inline bool is_native_float64_format(const char* format) {
    if (format == nullptr) return false;  // no format: unsigned bytes
#if PY_LITTLE_ENDIAN
    const char own_order = '<';
#else
    const char own_order = '>';
#endif
    if (*format == '@' || *format == '=' || *format == own_order) ++format;
    return format[0] == 'd' && format[1] == '\0';
}

// The export of one object's buffer, released on every exit. Elements are
// copied in and out with memcpy: a float64 view may start at any byte.
class Float64Buffer {
public:
    // The export of obj, or its error. When `optional`, an ordinary error of
    // the export is dropped instead and nothing is exported.
    explicit Float64Buffer(nb::handle obj, bool optional = false) {
        exported_ = PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_RECORDS_RO) == 0;
        if (exported_) return;
        if (!optional || !PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
        PyErr_Clear();
    }
    ~Float64Buffer() {
        if (exported_) PyBuffer_Release(&view_);
    }
    Float64Buffer(const Float64Buffer&) = delete;
    Float64Buffer& operator=(const Float64Buffer&) = delete;

    // One dimension of native float64 items.
    bool is_vector() const {
        return exported_ && view_.ndim == 1 && view_.itemsize == static_cast<Py_ssize_t>(sizeof(double)) &&
               is_native_float64_format(view_.format);
    }
    // The length of a vector (is_vector()).
    std::size_t size() const { return static_cast<std::size_t>(view_.shape[0]); }
    bool writable() const { return !view_.readonly; }

    double get(std::size_t i) const {
        double v;
        std::memcpy(&v, at(i), sizeof v);
        return v;
    }
    // All size() values of a vector, in order.
    void copy_to(double* out) const {
        if (view_.strides[0] == static_cast<Py_ssize_t>(sizeof(double))) {
            if (size() > 0) std::memcpy(out, view_.buf, size() * sizeof(double));
            return;
        }
        for (std::size_t i = 0; i < size(); ++i) out[i] = get(i);
    }
    // Only when writable().
    void set(std::size_t i, double v) const { std::memcpy(at(i), &v, sizeof v); }

private:
    char* at(std::size_t i) const {
        return static_cast<char*>(view_.buf) + static_cast<Py_ssize_t>(i) * view_.strides[0];
    }
    Py_buffer view_{};
    bool exported_ = false;
};

// A copy of obj's values when its buffer is one dimension of native
// float64; nothing when it is anything else or exports no buffer (the
// export's ordinary error is dropped: the caller then reads obj another way).
inline std::optional<std::vector<double>> float64_vector_copy(nb::handle obj) {
    const Float64Buffer buffer(obj, true);
    if (!buffer.is_vector()) return std::nullopt;
    std::vector<double> values(buffer.size());
    buffer.copy_to(values.data());
    return values;
}

}  // namespace pelorand
