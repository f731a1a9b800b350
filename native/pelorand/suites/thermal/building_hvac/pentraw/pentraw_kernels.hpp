// Fan and pump energy of the air-side systems over an hourly load profile.
// Plain C++ over float64 series; the binding layer reads the inputs, makes
// every Python call (the DOAS occupancy schedule) and builds the record.
#pragma once

#include <cstddef>

#include "common/checkpoint.hpp"

namespace pelorand {
namespace pentraw {

struct FanPump {
    double fan = 0.0;   // kWh
    double pump = 0.0;  // kWh
};

// VAV supply flow at design (m³/s): the cooling peak (at least 1 kW, in W
// with w_per_kw) carried by supply air of volumetric heat capacity rho_cp
// (kJ/(m³·K)) at the supply temperature difference. A zero difference is
// Python's ZeroDivisionError.
double vav_supply_flow(double peak_kw, double supply_dt, double rho_cp, double w_per_kw);

// The hourly active load: the larger of heating and cooling (Python's max,
// heating first).
inline double active_load(double heat, double cool) { return cool > heat ? cool : heat; }

// Pump electricity of one hour (kWh) for an active load (kW).
inline double pump_kwh(double active, double pump_w_per_kw) { return active * pump_w_per_kw / 1000.0; }

// VAV over n hours: the fan follows the cube of the part-load ratio against
// the (unfloored) cooling peak, never below fan_min; the pump follows the
// active load. heat must hold at least n values; checkpoint() runs once per hour.
FanPump vav_fan_pump(const double* cool, const double* heat, std::size_t n, double peak_kw, double p_fan_full,
                     double fan_min, double pump_w_per_kw, Checkpoint& checkpoint);

}  // namespace pentraw
}  // namespace pelorand
