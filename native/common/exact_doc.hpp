// Functions and methods whose __doc__ is exactly a given text.
//
// nanobind builds a function's __doc__ as its signature line, a blank line
// and then the text, and the attribute is read-only. Where callers read a
// docstring as written, PELORAND_EXACT_DOC puts a compiled function
// (common/protocol.hpp) in place of an attribute defined with nanobind: it
// forwards every call unchanged, carries the text as its docstring and the
// given parameters as its signature.
//
//     m.def("run_all", &run_all, "inputs"_a);
//     PELORAND_EXACT_DOC(m, "run_all", "(inputs)", "Convenience function: run everything.");
//     PELORAND_EXACT_DOC(cls, "_step", "($self, t)", "One step at time t.\n\nDetails...");
//
// Call once per attribute, at module initialisation, before finish_module.
#pragma once

#include <nanobind/nanobind.h>

#include <stdexcept>
#include <string>

#include "common/protocol.hpp"

namespace pelorand::detail {
namespace nb = nanobind;

inline void install_exact_doc(nb::handle owner, const char* name, const char* text_signature, const char* doc) {
    nb::object ns = nb::steal(PyObject_GetAttrString(owner.ptr(), "__dict__"));
    if (!ns.is_valid()) throw nb::python_error();
    nb::object original = nb::steal(PyMapping_GetItemString(ns.ptr(), name));
    if (!original.is_valid()) throw nb::python_error();
    if (is_compiled(original)) throw std::logic_error("PELORAND_EXACT_DOC used twice for one attribute");
    const int kind = binding_kind(original);
    if (kind == 0) throw std::logic_error("PELORAND_EXACT_DOC needs a function defined with nanobind");
    const std::string line = std::string("def ") + name + text_signature;
    CompiledText text;
    text.doc = doc;
    text.signature = line.c_str();
    nb::object wrapper = make_compiled(original, kind == 2, text);
    if (PyObject_SetAttrString(owner.ptr(), name, wrapper.ptr()) < 0) throw nb::python_error();
}

}  // namespace pelorand::detail

#define PELORAND_EXACT_DOC(owner, name, text_signature, doc) \
    ::pelorand::detail::install_exact_doc((owner), (name), (text_signature), (doc))
