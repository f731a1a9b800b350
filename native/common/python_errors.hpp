// Python's exceptions for failures of Python's own operations, worded by the
// running interpreter. The messages change between versions (3.14 says
// "division by zero" where 3.13 said "float division by zero", and
// "expected a positive input, got 0.0" where it said "math domain error"),
// so where compiled code fails as a Python operation would, the operation is
// redone through the interpreter on the same operands, on the failing path
// only, and Python raises its own exception. Kernels name the operation in
// their pelorand::Error (see PyOperation in errors.hpp); code holding the GIL
// has the interpreter run the failing statement itself (interpreter_raises).
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"

namespace pelorand {
namespace nb = nanobind;

inline PyObject* python_type_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Value: return PyExc_ValueError;
        case ErrorKind::ZeroDivision: return PyExc_ZeroDivisionError;
        case ErrorKind::Key: return PyExc_KeyError;
        case ErrorKind::Index: return PyExc_IndexError;
        case ErrorKind::Overflow: return PyExc_OverflowError;
        case ErrorKind::Type: return PyExc_TypeError;
        case ErrorKind::Runtime: return PyExc_RuntimeError;
    }
    return PyExc_RuntimeError;
}

// KeyError carries the missing key object itself, as a dict lookup does.
// (Built as KeyError(key), so a tuple key stays one argument.)
inline void set_key_error(PyObject* key) {
    PyObject* exc = PyObject_CallOneArg(PyExc_KeyError, key);
    if (exc) {
        PyErr_SetObject(PyExc_KeyError, exc);
        Py_DECREF(exc);
    }
}

namespace detail {

// module.name(args), or nullptr with the Python error set.
inline PyObject* call_in_module(const char* module, const char* name, PyObject* args) {
    PyObject* mod = PyImport_ImportModule(module);
    if (!mod) return nullptr;
    PyObject* fn = PyObject_GetAttrString(mod, name);
    Py_DECREF(mod);
    if (!fn) return nullptr;
    PyObject* result = PyObject_Call(fn, args, nullptr);
    Py_DECREF(fn);
    return result;
}

inline const char* math_function(PyOperation op) {
    switch (op) {
        case PyOperation::Log:
        case PyOperation::LogBase: return "log";
        case PyOperation::Log10: return "log10";
        case PyOperation::Sqrt: return "sqrt";
        case PyOperation::Exp: return "exp";
        case PyOperation::Acos: return "acos";
        case PyOperation::Asin: return "asin";
        case PyOperation::Atanh: return "atanh";
        case PyOperation::Sin: return "sin";
        case PyOperation::Cos: return "cos";
        case PyOperation::Tan: return "tan";
        default: return nullptr;
    }
}

// The operation done by the interpreter on Python floats a and b: its result
// (a new reference), or nullptr with the exception it raised.
inline PyObject* python_operation(PyOperation op, double a, double b) {
    nb::object x = nb::steal(PyFloat_FromDouble(a));
    nb::object y = nb::steal(PyFloat_FromDouble(b));
    if (!x.is_valid() || !y.is_valid()) return nullptr;
    switch (op) {
        case PyOperation::TrueDivide: return PyNumber_TrueDivide(x.ptr(), y.ptr());
        case PyOperation::Modulo: return PyNumber_Remainder(x.ptr(), y.ptr());
        case PyOperation::FloorDivide: return PyNumber_FloorDivide(x.ptr(), y.ptr());
        case PyOperation::Divmod: return PyNumber_Divmod(x.ptr(), y.ptr());
        case PyOperation::Power: return PyNumber_Power(x.ptr(), y.ptr(), Py_None);
        case PyOperation::Int: return PyNumber_Long(x.ptr());
        case PyOperation::MaxOfEmpty:
        case PyOperation::MinOfEmpty: {
            nb::object empty = nb::steal(PyTuple_New(0));
            nb::object args = nb::steal(empty.is_valid() ? PyTuple_Pack(1, empty.ptr()) : nullptr);
            if (!args.is_valid()) return nullptr;
            return call_in_module("builtins", op == PyOperation::MaxOfEmpty ? "max" : "min", args.ptr());
        }
        case PyOperation::LogBase: {
            nb::object args = nb::steal(PyTuple_Pack(2, x.ptr(), y.ptr()));
            if (!args.is_valid()) return nullptr;
            return call_in_module("math", "log", args.ptr());
        }
        case PyOperation::None: break;
        default: {
            const char* name = math_function(op);
            if (!name) break;
            nb::object args = nb::steal(PyTuple_Pack(1, x.ptr()));
            if (!args.is_valid()) return nullptr;
            return call_in_module("math", name, args.ptr());
        }
    }
    Py_RETURN_NONE;
}

// The exception being raised loses the traceback entries made so far: those
// of a statement run on the caller's behalf, not by the caller.
inline void drop_traceback() {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
    if (exc) PyException_SetTraceback(exc, Py_None);
    PyErr_SetRaisedException(exc);
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(tb);
    if (value) PyException_SetTraceback(value, Py_None);
    PyErr_Restore(type, value, nullptr);
#endif
}

// Keeps the exception the interpreter raised (result is nullptr) when it is
// of the expected type; otherwise (no exception, or another one, such as a
// failed import at exit) clears it and reports false.
inline bool raised_as_expected(PyObject* result, PyObject* expected) {
    if (result) {
        Py_DECREF(result);
        return false;
    }
    if (PyErr_ExceptionMatches(expected)) return true;
    PyErr_Clear();
    return false;
}

}  // namespace detail

// Sets the Python exception for a kernel Error (the GIL held): for one of
// Python's operations, the exception the interpreter raises for it on the
// same operands; otherwise the Error's type and text (a KeyError carrying its
// key as the object).
inline void set_python_error(const Error& e) {
    PyObject* type = python_type_of(e.kind());
    if (e.operation() != PyOperation::None &&
        detail::raised_as_expected(detail::python_operation(e.operation(), e.first_operand(), e.second_operand()),
                                   type)) {
        return;
    }
    if (e.kind() == ErrorKind::Key) {
        nb::object key = nb::steal(PyUnicode_FromString(e.what()));
        if (key.is_valid()) set_key_error(key.ptr());
    } else {
        PyErr_SetString(type, e.what());
    }
}

// Raises the Python exception of a kernel Error from code that holds the GIL.
[[noreturn]] inline void raise_python_error(const Error& e) {
    set_python_error(e);
    throw nb::python_error();
}

// Runs the one-line Python statement `statement` (a string kept for the life
// of the process, such as a literal: compiled once) with the given global names, for a statement that fails, and reports
// whether the interpreter raised an exception of type `expected`, which is
// then set. No tracer, profiler or monitoring tool sees it run (it is not the
// caller's code), and its frame is not in the traceback. Use only where
// running it has no effect a caller could see: on values whose failing step
// runs no Python code, or on stand-ins.
inline bool interpreter_raises(const char* statement, std::initializer_list<std::pair<const char*, nb::handle>> names,
                               PyObject* expected) {
    static std::unordered_map<const char*, PyObject*> compiled;  // kept for the life of the process
    PyObject* code = nullptr;
    auto it = compiled.find(statement);
    if (it != compiled.end()) {
        code = it->second;
    } else {
        code = Py_CompileString(statement, "<pelorand>", Py_file_input);
        if (!code) {
            PyErr_Clear();
            return false;
        }
        compiled.emplace(statement, code);
    }
    nb::object globals = nb::steal(PyDict_New());
    if (!globals.is_valid()) {
        PyErr_Clear();
        return false;
    }
    for (const auto& [name, value] : names) {
        if (PyDict_SetItemString(globals.ptr(), name, value.ptr()) < 0) {
            PyErr_Clear();
            return false;
        }
    }
    PyThreadState* thread = PyThreadState_Get();
    PyThreadState_EnterTracing(thread);
    PyObject* result = PyEval_EvalCode(code, globals.ptr(), globals.ptr());
    PyThreadState_LeaveTracing(thread);
    if (!detail::raised_as_expected(result, expected)) return false;
    detail::drop_traceback();
    return true;
}

}  // namespace pelorand
