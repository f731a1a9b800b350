// State of the calculation classes: a class whose whole state is the input it
// was built from, and the numbers their methods read from attributes.
#pragma once

#include <nanobind/nanobind.h>

#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace pelorand {
namespace nb = nanobind;

// The constructor of a calculation class that keeps only its input:
// self._input = design_input, held by reference and read at every run.
inline void keep_input(nb::handle self, nb::handle design_input) { set_attr(self, "_input", design_input); }

// obj.<name> taken as a number in arithmetic (a str or None is Python's
// TypeError).
inline double number_attr(nb::handle obj, const char* name) { return as_number(attr_of(obj, name)); }

}  // namespace pelorand
