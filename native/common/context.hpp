// The `with` statement from C++: run a block inside a Python context manager
// with the statement's semantics. __enter__ and __exit__ are looked up on the
// manager's type before entering; __exit__ runs when the block ends, normally
// (with three Nones) or by a Python exception (with its type, value and
// traceback, while that exception is being handled, so an error raised by
// __exit__ chains to it); a true result of __exit__ suppresses the exception.
//
//     with_context(logging_silencer, [&] { result = model.attr("run")(); });
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

namespace detail {
// type(manager).<name>, or Python's TypeError for an object that is no context manager.
inline nb::object context_method(nb::handle manager, const char* name) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(manager.ptr()));
    PyObject* method = PyObject_GetAttrString(type, name);
    if (method) return nb::steal(method);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    raise_type_error(std::string("'") + Py_TYPE(manager.ptr())->tp_name +
                     "' object does not support the context manager protocol");
}

}  // namespace detail

// Makes `exception` the one being handled (as inside an `except` block) for
// the life of the object: an error raised meanwhile chains to it as its
// __context__, as clean-up code in a Python handler would.
class HandledException {
public:
    explicit HandledException(nb::handle exception) : previous_(PyErr_GetHandledException()) {
        PyErr_SetHandledException(exception.ptr());
    }
    ~HandledException() {
        PyErr_SetHandledException(previous_);
        Py_XDECREF(previous_);
    }
    HandledException(const HandledException&) = delete;
    HandledException& operator=(const HandledException&) = delete;

private:
    PyObject* previous_;
};

// Returns true when the block ran to its end, false when __exit__ suppressed
// its exception. C++ exceptions other than nb::python_error pass through
// after __exit__ has run with three Nones.
template <class Block>
bool with_context(nb::handle manager, Block&& block) {
    nb::object enter = detail::context_method(manager, "__enter__");
    nb::object exit = detail::context_method(manager, "__exit__");
    enter(manager);
    try {
        block();
    } catch (nb::python_error& error) {
        nb::object suppress;
        {
            HandledException handling(error.value());
            suppress = exit(manager, error.type(), error.value(), error.traceback());
        }
        if (py_truth(suppress)) return false;
        throw;
    } catch (...) {
        exit(manager, nb::none(), nb::none(), nb::none());
        throw;
    }
    exit(manager, nb::none(), nb::none(), nb::none());
    return true;
}

}  // namespace pelorand
