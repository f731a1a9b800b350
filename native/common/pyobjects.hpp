// Generic operations on Python objects with the interpreter's own semantics
// and error messages: item access, attribute setting, len(), unpacking,
// `from module import name`, and lists of floats. Modules that orchestrate
// Python services use these instead of writing their own.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/arrays.hpp"
#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

// obj[key]
inline nb::object item(nb::handle obj, nb::handle key) {
    PyObject* v = PyObject_GetItem(obj.ptr(), key.ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}
// obj["literal"] (literal: a string literal, interned once).
inline nb::object item(nb::handle obj, const char* key) { return item(obj, interned(key)); }
// obj[i]
inline nb::object item(nb::handle obj, Py_ssize_t index) {
    nb::object key = nb::steal(PyLong_FromSsize_t(index));
    if (!key.is_valid()) throw nb::python_error();
    return item(obj, key);
}

// obj.literal = value
inline void set_attr(nb::handle obj, const char* name, nb::handle value) {
    if (PyObject_SetAttr(obj.ptr(), interned(name).ptr(), value.ptr()) < 0) throw nb::python_error();
}

// len(obj)
inline std::size_t length_of(nb::handle obj) {
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0) throw nb::python_error();
    return static_cast<std::size_t>(n);
}

// operator.index(obj): a NumPy integer becomes a plain int, a float fails.
inline nb::object int_of(nb::handle index) {
    nb::object value = nb::steal(PyNumber_Index(index.ptr()));
    if (!value.is_valid()) throw nb::python_error();
    return value;
}

namespace detail {

// The statement `_0, _1, ..., = _v` of n targets.
inline std::string unpack_statement(std::size_t n) {
    std::string statement;
    for (std::size_t i = 0; i < n; ++i) statement += "_" + std::to_string(i) + ", ";
    return statement + "= _v\n";
}

// Raises the interpreter's own error for the statement `<n targets> = value`
// (unpack_statement(n)), which failed after `got` items (n + 1: too many).
// Its wording depends on the version and on the value (3.14 adds ", got 4"
// for an exact list, tuple or dict only), so the interpreter runs the
// statement again: on the value itself where iterating it runs no Python
// code (an exact list, tuple or dict), else on a stand-in of as many items
// (a caller's iterator is never run twice). Whatever that run raises stands:
// a signal that arrived while the value was iterated in C raises its
// handler's exception there, as it would in Python.
[[noreturn]] inline void raise_unpack_error(const char* statement, std::size_t n, nb::handle value, std::size_t got) {
    PyObject* v = value.ptr();
    nb::object stand_in;
    if (PyList_CheckExact(v) || PyTuple_CheckExact(v) || PyDict_CheckExact(v)) {
        stand_in = nb::borrow(value);
    } else {
        nb::object nones = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(got)));
        if (!nones.is_valid()) throw nb::python_error();
        for (std::size_t i = 0; i < got; ++i) PyTuple_SET_ITEM(nones.ptr(), static_cast<Py_ssize_t>(i), Py_NewRef(Py_None));
        stand_in = nb::steal(PyObject_GetIter(nones.ptr()));
        if (!stand_in.is_valid()) throw nb::python_error();
    }
    if (interpreter_raises(statement, {{"_v", stand_in}})) throw nb::python_error();
    const std::string expected = "(expected " + std::to_string(n);
    if (got > n) raise_value_error("too many values to unpack " + expected + ")");
    raise_value_error("not enough values to unpack " + expected + ", got " + std::to_string(got) + ")");
}

// The error of `<n targets> = value` where iter(value) failed. A value that
// is no iterable at all fails as the statement does, which the interpreter
// words ("cannot unpack non-iterable int object"; asking it runs no Python
// code, and whatever it raises stands); any other failure is the value's own
// and stands.
[[noreturn]] inline void raise_not_iterable(const char* statement, nb::handle value) {
    PyObject* v = value.ptr();
    if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
        PyErr_Clear();
        if (interpreter_raises(statement, {{"_v", value}})) throw nb::python_error();
        raise_type_error(std::string("cannot unpack non-iterable ") + Py_TYPE(v)->tp_name + " object");
    }
    throw nb::python_error();
}

}  // namespace detail

// `a, b, ... = value` for N targets, with Python's unpacking errors.
template <std::size_t N>
std::array<nb::object, N> unpack(nb::handle value) {
    static const std::string statement = detail::unpack_statement(N);
    std::array<nb::object, N> out;
    // A tuple or list of the right length unpacks without an iterator, as in Python.
    PyObject* v = value.ptr();
    if ((PyTuple_CheckExact(v) || PyList_CheckExact(v)) && PySequence_Fast_GET_SIZE(v) == static_cast<Py_ssize_t>(N)) {
        for (std::size_t i = 0; i < N; ++i) out[i] = nb::borrow(PySequence_Fast_GET_ITEM(v, static_cast<Py_ssize_t>(i)));
        return out;
    }
    nb::object it = nb::steal(PyObject_GetIter(v));
    if (!it.is_valid()) detail::raise_not_iterable(statement.c_str(), value);
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = nb::steal(PyIter_Next(it.ptr()));
        if (!out[i].is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            detail::raise_unpack_error(statement.c_str(), N, value, i);
        }
    }
    nb::object extra = nb::steal(PyIter_Next(it.ptr()));
    if (extra.is_valid()) detail::raise_unpack_error(statement.c_str(), N, value, N + 1);
    if (PyErr_Occurred()) throw nb::python_error();
    return out;
}

// `a, b = value`
inline std::pair<nb::object, nb::object> unpack_pair(nb::handle value) {
    auto two = unpack<2>(value);
    return {std::move(two[0]), std::move(two[1])};
}

// `from <module> import <name>` where module is already imported (see
// import_now): the attribute, else the submodule in sys.modules, else
// Python's ImportError with its message, name and path.
inline nb::object import_from(nb::handle module, const char* name) {
    PyObject* v = PyObject_GetAttrString(module.ptr(), name);
    if (v) return nb::steal(v);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();

    nb::object mod_name = nb::steal(PyObject_GetAttrString(module.ptr(), "__name__"));
    if (!mod_name.is_valid()) PyErr_Clear();
    if (mod_name.is_valid() && PyUnicode_Check(mod_name.ptr())) {
        const std::string full = nb::cast<std::string>(mod_name) + "." + name;
        nb::object sub = imported_module(nb::str(full.c_str()));
        if (sub.is_valid()) return sub;
    }
    nb::object path = nb::steal(PyModule_Check(module.ptr()) ? PyModule_GetFilenameObject(module.ptr()) : nullptr);
    if (!path.is_valid()) PyErr_Clear();
    const std::string shown_name = mod_name.is_valid() ? py_repr(mod_name) : std::string("'<unknown module name>'");
    const std::string where = path.is_valid() ? py_str(path) : std::string("unknown location");
    const std::string msg = std::string("cannot import name '") + name + "' from " + shown_name + " (" + where + ")";
    nb::object exc_args = nb::steal(PyTuple_Pack(1, nb::str(msg.c_str()).ptr()));
    nb::dict kwargs;
    kwargs["name"] = mod_name.is_valid() ? mod_name : nb::none();
    kwargs["path"] = path.is_valid() ? path : nb::none();
    nb::object exc = nb::steal(PyObject_Call(PyExc_ImportError, exc_args.ptr(), kwargs.ptr()));
    if (!exc.is_valid()) throw nb::python_error();
    PyErr_SetObject(PyExc_ImportError, exc.ptr());
    throw nb::python_error();
}

// A plain list of Python floats.
inline nb::list float_list(const double* values, std::size_t n) {
    nb::list out;
    for (std::size_t i = 0; i < n; ++i) out.append(nb::float_(values[i]));
    return out;
}
inline nb::list float_list(const std::vector<double>& values) { return float_list(values.data(), values.size()); }
inline nb::list float_list(const Float64View& view) { return float_list(view.data(), view.size()); }

// A float64 NumPy array owning a copy of values.
inline nb::object as_array(std::vector<double>&& values) { return array_from(std::move(values)).obj; }

// numpy, imported at call time.
inline nb::object numpy() { return import_now("numpy"); }

}  // namespace pelorand
