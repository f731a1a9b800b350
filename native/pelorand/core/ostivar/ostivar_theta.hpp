// Implicit and Crank-Nicolson (theta) schemes of HeatTransferSolver.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "ostivar_binding.hpp"

namespace pelorand::ostivar {

void bind_theta(nanobind::class_<SolverCore>& cls);
// The C++ types held in the factor cache entries.
void bind_theta_types(nanobind::module_& m);
// Methods whose native form the schemes call directly while unpatched.
std::vector<const char*> theta_method_names();

}  // namespace pelorand::ostivar
