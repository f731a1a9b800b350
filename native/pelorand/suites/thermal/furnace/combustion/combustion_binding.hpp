// Shared declarations of the pelorand.suites.thermal.furnace.combustion
// binding files.
#pragma once

#include <nanobind/nanobind.h>

#include "common/pyhelpers.hpp"

namespace pelorand::combustion {
namespace nb = nanobind;

extern ModuleNamespace g_module;

// A name of the module namespace, looked up at call time.
nb::object mod(const char* name);

// Defines _fuel_reference_table and fuel_switching_assessment.
void bind_fuel_switching(nb::module_& m);

}  // namespace pelorand::combustion
