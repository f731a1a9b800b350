// Python-facing pieces shared by the compiled building services (moist air,
// sun geometry, window solar) and by the compiled callers that run their C++
// bodies directly: which arguments take the one-value path, the enthalpy of
// a converted temperature, and a window orientation converted as the solar
// service converts it.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "common/finite.hpp"
#include "common/building/psychrometric_kernels.hpp"
#include "common/pyhelpers.hpp"
#include "common/building/solar_kernels.hpp"

namespace pelorand {
namespace nb = nanobind;

// `type(v) in (int, float) or isinstance(v, numpy.generic)`: the values the
// services compute one at a time; anything else takes their NumPy form.
inline bool is_plain_scalar(nb::handle v) {
    if (PyFloat_CheckExact(v.ptr()) || PyLong_CheckExact(v.ptr())) return true;
    // Held for the life of the process, as NumPy's types are.
    static PyObject* generic = nb::object(nb::module_::import_("numpy").attr("generic")).release().ptr();
    const int r = PyObject_IsInstance(v.ptr(), generic);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// The value of an exact float or int, without running any Python code; false
// for anything else (or an int too large for a float).
inline bool plain_double(nb::handle v, double& out) {
    if (PyFloat_CheckExact(v.ptr())) {
        out = PyFloat_AS_DOUBLE(v.ptr());
        return true;
    }
    if (PyLong_CheckExact(v.ptr())) {
        out = PyLong_AsDouble(v.ptr());
        if (out == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        return true;
    }
    return false;
}

// fn is the compiled moist-air service's own function `name`
// (pelorand.core._psychrometrics), whose C++ body a caller may then run.
inline bool is_psychrometric_operation(nb::handle fn, const char* name) {
    return is_registered_operation(service_operations("pelorand.core._psychrometrics"), fn, name);
}

// enthalpy(t, w) of the moist-air service, t already converted: the service
// checks t before it converts w.
inline double enthalpy_of(double t, nb::handle w) {
    finite_got("temperature", t);
    const double ratio = finite_got("humidity ratio", py_float(w));
    return psychro::enthalpy(t, ratio);
}

// A window orientation as the solar service resolves it: a str is stripped,
// upper-cased and looked up in the compass table (table() gives the service's
// ORIENTATION_AZIMUTH_DEG, read only for a str); anything else is float()'d
// and checked later. A name not in the table keeps the service's message.
template <class Table>
solar::Orientation orientation_of(nb::handle orientation, Table table) {
    solar::Orientation out;
    if (!PyUnicode_Check(orientation.ptr())) {
        out.kind = solar::Orientation::Kind::Azimuth;
        out.value = py_float(orientation);
        return out;
    }
    nb::object compass = table();
    PyObject* found = nullptr;
    {
        PyObject* stripped = PyObject_CallMethodNoArgs(orientation.ptr(), interned("strip").ptr());
        PyObject* key = stripped ? PyObject_CallMethodNoArgs(stripped, interned("upper").ptr()) : nullptr;
        Py_XDECREF(stripped);
        if (key) {
            found = PyObject_GetItem(compass.ptr(), key);
            Py_DECREF(key);
        }
    }
    if (!found) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) throw nb::python_error();
        PyErr_Clear();
        nb::object names = nb::steal(PyUnicode_Join(nb::str(", ").ptr(), compass.ptr()));
        if (!names.is_valid()) throw nb::python_error();
        out.kind = solar::Orientation::Kind::Invalid;
        out.message = "orientation must be one of " + py_str(names) + " or an azimuth in degrees, got " +
                      py_repr(orientation);
        return out;
    }
    nb::object value = nb::steal(found);
    out.kind = solar::Orientation::Kind::Compass;
    out.value = as_number(value);
    return out;
}

// The same, for a caller that converts its windows once before a loop that
// runs no Python code: only a plain str (looked up in an exact dict holding
// plain numbers) or a plain number qualifies; false for anything whose
// conversion could run Python code or fail.
inline bool plain_orientation(nb::handle orientation, nb::handle table, solar::Orientation& out) {
    double value = 0.0;
    if (plain_double(orientation, value)) {
        out.kind = solar::Orientation::Kind::Azimuth;
        out.value = value;
        return true;
    }
    if (!PyUnicode_CheckExact(orientation.ptr()) || !PyDict_CheckExact(table.ptr())) return false;
    // Keys and values must be plain too, so the message and the value are
    // what the service itself would produce.
    PyObject *key, *item;
    Py_ssize_t pos = 0;
    while (PyDict_Next(table.ptr(), &pos, &key, &item)) {
        double unused;
        if (!PyUnicode_CheckExact(key) || !plain_double(item, unused)) return false;
    }
    out = orientation_of(orientation, [&] { return nb::borrow(table); });
    return true;
}

}  // namespace pelorand
