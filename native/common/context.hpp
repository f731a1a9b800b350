// The `with` statement from C++: run a block inside a Python context manager
// with the statement's semantics. __enter__ and __exit__ are looked up on the
// manager's type and bound to the manager before entering; __exit__ runs when
// the block ends, normally (with three Nones) or by a Python exception (with
// its type, value and traceback, while that exception is being handled, so an
// error raised by __exit__ chains to it); a true result of __exit__
// suppresses the exception.
//
//     with_context(logging_silencer, [&] { result = model.attr("run")(); });
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

namespace detail {
// The special method `name` of the manager as the with statement finds it:
// looked up on the manager's type (its MRO, not the instance), then bound
// through the descriptor protocol (a function becomes a bound method, a
// staticmethod stays a plain function, a classmethod binds the type). A type
// without it gets Python's TypeError (`missing` names what is missing when it
// is not __enter__, as Python's message does).
inline nb::object context_method(nb::handle manager, const char* name, const char* missing = "") {
    PyTypeObject* type = Py_TYPE(manager.ptr());
    nb::str key(name);
    nb::object mro = nb::borrow(type->tp_mro);  // set on every type that has instances
    const Py_ssize_t n = PyTuple_GET_SIZE(mro.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro.ptr(), i));
#if PY_VERSION_HEX >= 0x030C0000
        nb::object dict = nb::steal(PyType_GetDict(base));
#else
        nb::object dict = nb::borrow(base->tp_dict);  // PyType_GetDict is new in 3.12
#endif
        PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());
        if (!found) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        nb::object attribute = nb::borrow(found);
        descrgetfunc bind = Py_TYPE(found)->tp_descr_get;
        if (!bind) return attribute;
        PyObject* bound = bind(found, manager.ptr(), reinterpret_cast<PyObject*>(type));
        if (!bound) throw nb::python_error();
        return nb::steal(bound);
    }
    raise_type_error(std::string("'") + type->tp_name + "' object does not support the context manager protocol" +
                     missing);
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
    nb::object exit = detail::context_method(manager, "__exit__", " (missed __exit__ method)");
    enter();
    try {
        block();
    } catch (nb::python_error& error) {
        nb::object suppress;
        {
            HandledException handling(error.value());
            suppress = exit(error.type(), error.value(), error.traceback());
        }
        if (py_truth(suppress)) return false;
        throw;
    } catch (...) {
        exit(nb::none(), nb::none(), nb::none());
        throw;
    }
    exit(nb::none(), nb::none(), nb::none());
    return true;
}

}  // namespace pelorand
