// `raise NewError(message) from original` for C++ code that caught a Python
// error: the new exception carries the original as __cause__ (and
// __context__), with __suppress_context__ set, exactly as the statement does.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace pelorand {
namespace nb = nanobind;

[[noreturn]] inline void raise_from(PyObject* type, const std::string& message, nb::python_error& original) {
    nb::object cause = nb::borrow(original.value());
    nb::object text = nb::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    if (!text.is_valid()) throw nb::python_error();
    nb::object exc = nb::steal(PyObject_CallOneArg(type, text.ptr()));
    if (!exc.is_valid()) throw nb::python_error();
    PyException_SetContext(exc.ptr(), cause.inc_ref().ptr());  // steals a reference
    PyException_SetCause(exc.ptr(), cause.inc_ref().ptr());    // steals; sets __suppress_context__
    PyErr_SetObject(type, exc.ptr());
    throw nb::python_error();
}

}  // namespace pelorand
