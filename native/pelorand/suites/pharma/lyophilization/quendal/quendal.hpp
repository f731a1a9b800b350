// Shared declarations of the quendal module's source files.
//
// Everything the Python module looks up by name at call time (the model
// class, the input class, the evaluation functions, the record types, the
// constants) is fetched from the module namespace on every call, so a caller
// who replaces one of them changes what the scans do.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>  // py_str/py_repr cast to std::string

#include <array>
#include <string>
#include <vector>

#include "common/pyhelpers.hpp"

namespace pelorand::quendal {
namespace nb = nanobind;

extern ModuleNamespace g_module;

// Coarse solver settings of a design-space point.
constexpr long long kCoarseNodes = 12;
constexpr double kCoarseDtMax = 300.0;
// Shelf-temperature profile of a point: (0, T), (3000, T), (3001, 20 °C).
constexpr double kHoldEnd = 3000.0;
constexpr double kRampEnd = 3001.0;
constexpr double kFinalShelf = 20.0;

// ------------------------------------------------------------------ records
void define_records(nb::module_& m);
nb::object result_feasible_fraction(nb::handle feasible);
nb::list boundary_from_mask(nb::handle safe, nb::handle axis);
nb::object grid_values(nb::handle lo, nb::handle hi, nb::handle step);

// ------------------------------------------------------------------- points
void define_points(nb::module_& m);
nb::object silence_logging();
nb::dict evaluate_point(nb::handle base, nb::handle t_shelf, nb::handle p_chamber, nb::handle coarse);
nb::dict evaluate_point_overrides(nb::handle base, nb::handle t_shelf, nb::handle p_chamber, nb::handle coarse,
                                  nb::handle overrides);
// counts[name] == 0, with Python's item access and equality.
bool count_is_zero(nb::handle counts, nb::handle name);
// True when every constraint count of `counts` equals 0.
bool counts_safe(nb::handle counts, const nb::object& names);

// -------------------------------------------------------------------- scans
void define_scans(nb::module_& m);

}  // namespace pelorand::quendal
