// Module-level functions defined as plain CPython built-in functions, which
// parse their arguments with PyArg_ParseTupleAndKeywords.
//
// Such a function pickles by reference ("module.name"), so a process pool can
// send it to a worker; every function defined with nanobind does the same
// once finish_module (common/protocol.hpp) has run, so m.def is the simpler
// way to a new worker entry point. The form:
//
//     nb::object worker(PyObject* args, PyObject* kwargs) {
//         PyObject *a, *b;
//         static const char* names[] = {"a", "b", nullptr};
//         parse_arguments(args, kwargs, "OO:worker", names, &a, &b);
//         ...
//     }
//     static PyMethodDef worker_def = {"worker", nullptr, 0, "worker($module, a, b)\n--\n\nWhat it does."};
//     add_plain_function<worker>(m, &worker_def);  // in the module's initialisation
#pragma once

#include <nanobind/nanobind.h>

#include <new>

#include "common/errors.hpp"
#include "common/module.hpp"
#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

// Sets the Python error for the exception being handled (call in a catch block).
inline void restore_current_exception() {
    try {
        throw;
    } catch (nb::python_error& e) {
        e.restore();
    } catch (const nb::builtin_exception& e) {
        detail::restore_builtin_exception(e);
    } catch (const Error& e) {
        set_python_error(e);
    } catch (const std::bad_alloc& e) {
        set_memory_error(e);
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

using PlainBody = nb::object (*)(PyObject* args, PyObject* kwargs);

// The C entry point of a built-in function whose body is Fn.
template <PlainBody Fn>
PyObject* plain_call_impl(PyObject*, PyObject* args, PyObject* kwargs) noexcept {
    try {
        return Fn(args, kwargs).release().ptr();
    } catch (...) {
        restore_current_exception();
        return nullptr;
    }
}


// PyArg_ParseTupleAndKeywords, throwing its TypeError.
template <class... Out>
void parse_arguments(PyObject* args, PyObject* kwargs, const char* format, const char* const* names, Out... out) {
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), out...)) {
        throw nb::python_error();
    }
}

// m.<def->ml_name> = a built-in function running Fn, described by def (whose
// ml_meth is set here; def must outlive the module).
template <PlainBody Fn>
void add_plain_function(nb::module_& m, PyMethodDef* def) {
    def->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&plain_call_impl<Fn>));
    def->ml_flags = METH_VARARGS | METH_KEYWORDS;
    nb::object module_name = m.attr("__name__");
    // Bound to the module, as the functions of a plain extension module are.
    nb::object fn = nb::steal(PyCFunction_NewEx(def, m.ptr(), module_name.ptr()));
    if (!fn.is_valid()) throw nb::python_error();
    m.attr(def->ml_name) = fn;
}

}  // namespace pelorand
