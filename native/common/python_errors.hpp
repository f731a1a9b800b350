// Python's exceptions for failures of Python's own operations, worded by the
// running interpreter. The messages change between versions (3.14 says
// "division by zero" where 3.13 said "float division by zero", and
// "expected a positive input, got 0.0" where it said "math domain error"),
// so where compiled code fails as a Python operation would, the operation is
// redone through the interpreter on the same operands, on the failing path
// only, and Python raises its own exception. Kernels name the operation in
// their pelorand::Error (see PyOperation in errors.hpp); code holding the GIL
// has the interpreter run the failing statement itself (interpreter_raises).
// Whatever a redo raises stands: the operation's own exception, or what plain
// Python would raise in its place (a signal handler's exception that arrived
// meanwhile, a MemoryError). Only a redo that raises nothing falls back to
// the text compiled code stored.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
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

// The functions of Python's that operations call. They are taken when a
// module initialises (prepare_python_operations), as a Python module imports
// math at its top: a failing operation imports nothing inside the call, so
// no audit hook or profiler sees an import under the caller, and a math
// replaced in sys.modules later changes nothing.
struct CalledFunction {
    PyOperation op;
    const char* module;
    const char* name;
};
inline constexpr CalledFunction called_functions[] = {
    {PyOperation::Log, "math", "log"},          {PyOperation::LogBase, "math", "log"},
    {PyOperation::Log10, "math", "log10"},      {PyOperation::Sqrt, "math", "sqrt"},
    {PyOperation::Exp, "math", "exp"},          {PyOperation::Acos, "math", "acos"},
    {PyOperation::Asin, "math", "asin"},        {PyOperation::Atanh, "math", "atanh"},
    {PyOperation::Sin, "math", "sin"},          {PyOperation::Cos, "math", "cos"},
    {PyOperation::Tan, "math", "tan"},          {PyOperation::MaxOfEmpty, "builtins", "max"},
    {PyOperation::MinOfEmpty, "builtins", "min"},
};

// Where the function `op` calls is kept (nullptr until taken), or nullptr for
// an operator.
inline PyObject** called_function(PyOperation op) {
    static PyObject* functions[std::size(called_functions)] = {};  // kept for the life of the process
    for (std::size_t i = 0; i < std::size(called_functions); ++i) {
        if (called_functions[i].op == op) return &functions[i];
    }
    return nullptr;
}

// Takes the functions the operations call, once per process (the module
// definition macro runs it before each module's body); an import that fails
// fails the module's import with its own error.
inline void prepare_python_operations() {
    for (const CalledFunction& f : called_functions) {
        PyObject*& slot = *called_function(f.op);
        if (slot) continue;
        nb::object module = nb::steal(PyImport_ImportModule(f.module));
        if (!module.is_valid()) throw nb::python_error();
        slot = PyObject_GetAttrString(module.ptr(), f.name);
        if (!slot) throw nb::python_error();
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
        default: break;
    }
    PyObject** slot = called_function(op);
    PyObject* fn = slot ? *slot : nullptr;
    if (!fn) Py_RETURN_NONE;  // no operation, or not prepared: the kernel's own text
    if (op == PyOperation::MaxOfEmpty || op == PyOperation::MinOfEmpty) {
        nb::object empty = nb::steal(PyTuple_New(0));
        return empty.is_valid() ? PyObject_CallOneArg(fn, empty.ptr()) : nullptr;
    }
    if (op == PyOperation::LogBase) return PyObject_CallFunctionObjArgs(fn, x.ptr(), y.ptr(), nullptr);
    return PyObject_CallOneArg(fn, x.ptr());
}

// The traceback `tb` without its first entry when that entry is the frame of
// `code` (a new reference, or nullptr for none left).
inline PyObject* without_entry_of(PyObject* tb, PyObject* code) {
    if (!tb || !PyTraceBack_Check(tb)) return Py_XNewRef(tb);
    auto* entry = reinterpret_cast<PyTracebackObject*>(tb);
    PyCodeObject* own = PyFrame_GetCode(entry->tb_frame);
    const bool ours = reinterpret_cast<PyObject*>(own) == code;
    Py_DECREF(own);
    if (!ours) return Py_NewRef(tb);
    return Py_XNewRef(reinterpret_cast<PyObject*>(entry->tb_next));
}

// The exception being raised loses the traceback entry of the statement
// `code`, run on the caller's behalf, not by the caller. Entries below it
// stay: a signal handler run by the statement keeps its own frame.
inline void drop_traceback_entry(PyObject* code) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
    if (exc) {
        PyObject* tb = PyException_GetTraceback(exc);
        PyObject* rest = without_entry_of(tb, code);
        PyException_SetTraceback(exc, rest ? rest : Py_None);
        Py_XDECREF(rest);
        Py_XDECREF(tb);
    }
    PyErr_SetRaisedException(exc);
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* rest = without_entry_of(tb, code);
    Py_XDECREF(tb);
    if (value) PyException_SetTraceback(value, rest ? rest : Py_None);
    PyErr_Restore(type, value, rest);
#endif
}

}  // namespace detail

// Sets the Python exception for a kernel Error (the GIL held): for one of
// Python's operations, the exception the interpreter raises for it on the
// same operands, whatever it is (MemoryError included); otherwise, or should
// the interpreter not fail, the Error's type and text (a KeyError carrying
// its key as the object).
inline void set_python_error(const Error& e) {
    if (e.operation() != PyOperation::None) {
        PyObject* result = detail::python_operation(e.operation(), e.first_operand(), e.second_operand());
        if (!result) return;
        Py_DECREF(result);
    }
    if (e.kind() == ErrorKind::Key) {
        nb::object key = nb::steal(PyUnicode_FromString(e.what()));
        if (key.is_valid()) set_key_error(key.ptr());
    } else {
        PyErr_SetString(python_type_of(e.kind()), e.what());
    }
}

// Raises the Python exception of a kernel Error from code that holds the GIL.
[[noreturn]] inline void raise_python_error(const Error& e) {
    set_python_error(e);
    throw nb::python_error();
}

// Runs the one-line Python statement `statement` (a string kept for the life
// of the process, such as a literal: compiled once) with the given global
// names, for a statement that fails, and reports whether it raised; the
// exception is then set, whatever it is. That is the statement's own error,
// or what plain Python would raise in its place: the statement's first
// instruction runs pending signal handlers, so a KeyboardInterrupt or a
// handler's timeout reaches the caller, as do a MemoryError or a failure to
// prepare the run. No tracer, profiler or monitoring tool sees it run (it is
// not the caller's code), and its frame is not in the traceback (a signal
// handler's frame below it is). Use only where running it has no effect a
// caller could see: on values whose failing step runs no Python code, or on
// stand-ins; never on an object whose methods the statement would call.
inline bool interpreter_raises(const char* statement, std::initializer_list<std::pair<const char*, nb::handle>> names) {
    static std::unordered_map<const char*, PyObject*> compiled;  // kept for the life of the process
    PyObject* code = nullptr;
    auto it = compiled.find(statement);
    if (it != compiled.end()) {
        code = it->second;
    } else {
        code = Py_CompileString(statement, "<pelorand>", Py_file_input);
        if (!code) return true;
        compiled.emplace(statement, code);
    }
    nb::object globals = nb::steal(PyDict_New());
    if (!globals.is_valid()) return true;
    for (const auto& [name, value] : names) {
        if (PyDict_SetItemString(globals.ptr(), name, value.ptr()) < 0) return true;
    }
    PyThreadState* thread = PyThreadState_Get();
    PyThreadState_EnterTracing(thread);
    PyObject* result = PyEval_EvalCode(code, globals.ptr(), globals.ptr());
    PyThreadState_LeaveTracing(thread);
    if (result) {
        Py_DECREF(result);
        return false;
    }
    detail::drop_traceback_entry(code);
    return true;
}

}  // namespace pelorand
