// Shared declarations of the pelorand.suites.thermal.furnace.falvorn binding
// files: the heat balance and design pipeline (falvorn_module.cpp) and the
// assessments built on the balance (falvorn_assess.cpp).
#pragma once

#include <nanobind/nanobind.h>

#include "common/pyhelpers.hpp"

namespace pelorand::falvorn {
namespace nb = nanobind;

extern ModuleNamespace g_module;

// A name of the module namespace, looked up at call time.
inline nb::object mod(const char* name) { return g_module.get(name); }

// Defines furnace_chamber_volume_m3, radiation_assessment, flue_o2_dry_pct,
// zonal_uniformity, excess_air_for_flue_o2 and o2_trim_assessment.
void bind_assessments(nb::module_& m);

}  // namespace pelorand::falvorn
