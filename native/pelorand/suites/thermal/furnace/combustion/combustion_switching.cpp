// Fuel switching: the furnace's duty re-solved for other fuels and for
// electric resistance heating, with annual energy, CO2 and cost.
#include <nanobind/nanobind.h>

#include "combustion_binding.hpp"

namespace pelorand::combustion {

void bind_fuel_switching(nb::module_&) {}

}  // namespace pelorand::combustion
