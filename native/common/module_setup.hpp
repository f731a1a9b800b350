// Module initialisation as a plain Python module's top level writes it:
// `from <module> import a, b` into the namespace and the `__all__` list.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace pelorand {
namespace nb = nanobind;

// from <module> import <names...>, in order, with Python's ImportError for a
// missing name.
inline void import_into(nb::module_& m, const char* module, std::initializer_list<const char*> names) {
    nb::object source = import_now(module);
    for (const char* name : names) m.attr(name) = import_from(source, name);
}

// __all__ = [names...]
inline void set_all(nb::module_& m, std::initializer_list<const char*> names) {
    nb::list all;
    for (const char* name : names) all.append(name);
    m.attr("__all__") = all;
}

}  // namespace pelorand
