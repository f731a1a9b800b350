// Functions and methods whose __doc__ is exactly a given text.
//
// nanobind builds a function's __doc__ as its signature line, a blank line
// and then the text, and the attribute is read-only. Where callers read a
// docstring as written, PELORAND_EXACT_DOC replaces an attribute defined with
// nanobind by a CPython built-in (a module function) or method descriptor (a
// class method) that forwards every call to the nanobind object unchanged and
// carries the text as its docstring; the text signature keeps inspect working.
//
//     m.def("run_all", &run_all, "inputs"_a);
//     PELORAND_EXACT_DOC(m, "run_all", "(inputs)", "Convenience function: run everything.");
//     PELORAND_EXACT_DOC(cls, "_step", "($self, t)", "One step at time t.\n\nDetails...");
//
// A module function stays a module-level built-in, so it pickles by
// reference. Call once per attribute, at module initialisation.
#pragma once

#include <nanobind/nanobind.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace pelorand::detail {
namespace nb = nanobind;

template <int Id>
struct ExactDoc {
    static inline PyObject* target = nullptr;  // the nanobind callable, owned for the process
    static inline PyMethodDef def{};
    static inline std::string text;

    static PyObject* call_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        return PyObject_Vectorcall(target, args, static_cast<size_t>(nargs), kwnames);
    }

    static PyObject* call_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        std::vector<PyObject*> all(static_cast<std::size_t>(1 + nargs + nkw));
        all[0] = self;
        for (Py_ssize_t i = 0; i < nargs + nkw; ++i) all[static_cast<std::size_t>(1 + i)] = args[i];
        return PyObject_Vectorcall(target, all.data(), static_cast<size_t>(nargs + 1), kwnames);
    }

    static void install(nb::handle owner, const char* name, const char* text_signature, const char* doc) {
        if (target) throw std::logic_error("PELORAND_EXACT_DOC used twice for one attribute");
        PyObject* original = PyObject_GetAttrString(owner.ptr(), name);
        if (!original) throw nb::python_error();
        target = original;  // kept for the life of the process, as the module keeps its functions
        // "name(signature)\n--\n\n" is CPython's marker for __text_signature__;
        // __doc__ is what follows it.
        text = std::string(name) + text_signature + "\n--\n\n" + doc;
        const bool is_class = PyType_Check(owner.ptr());
        def.ml_name = name;
        def.ml_meth = reinterpret_cast<PyCFunction>(
            reinterpret_cast<void (*)()>(is_class ? &call_method : &call_function));
        def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
        def.ml_doc = text.c_str();
        nb::object wrapper;
        if (is_class) {
            wrapper = nb::steal(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(owner.ptr()), &def));
        } else {
            nb::object module_name = nb::steal(PyObject_GetAttrString(owner.ptr(), "__name__"));
            if (!module_name.is_valid()) throw nb::python_error();
            wrapper = nb::steal(PyCFunction_NewEx(&def, owner.ptr(), module_name.ptr()));
        }
        if (!wrapper.is_valid()) throw nb::python_error();
        if (PyObject_SetAttrString(owner.ptr(), name, wrapper.ptr()) < 0) throw nb::python_error();
    }
};

}  // namespace pelorand::detail

#define PELORAND_EXACT_DOC(owner, name, text_signature, doc) \
    ::pelorand::detail::ExactDoc<__COUNTER__>::install((owner), (name), (text_signature), (doc))
