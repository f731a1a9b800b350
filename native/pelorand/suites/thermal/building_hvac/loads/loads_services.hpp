// The hourly loops of the loads that run the compiled services' C++ bodies
// directly (window solar gains; moist-air states of the outdoor-air load),
// used when the names the loads look up are still those services. Each
// window-hour or hour makes the services' checks in the order the calls
// would, so errors, values and their order equal those of the calls; work
// that depends on the hour alone (sun, sky, angle modifier) is done once per
// hour, which changes no bit. Plain C++; errors are pelorand::Error.
#pragma once

#include <cstddef>
#include <vector>

#include "common/checkpoint.hpp"
#include "common/building/solar_kernels.hpp"

namespace pelorand {
namespace loads {

// A window as the solar services see it, converted before the loop.
struct WindowPlane {
    solar::Orientation orientation;
    double tilt, shgc, area;
};

// Solar gain (W) of hours 0-23 of day `day`, window by window, with ghi the
// day's global horizontal irradiance (an hour past its end is an IndexError).
std::vector<double> design_day_solar_gain(double lat, double day, const double* ghi, std::size_t n_ghi,
                                          const std::vector<WindowPlane>& windows);

// Solar gain (W) of every hour k of the year (day k / 24, hour k % 24), hour
// by hour with the windows of each hour in order.
std::vector<double> year_solar_gain(double lat, const double* ghi, std::size_t n, const std::vector<WindowPlane>& windows,
                                    Checkpoint& checkpoint);

// Humidity ratio from temperature (°C) and relative humidity (%).
double humidity_ratio(double t_db, double rh_pct);

// Outdoor-air load (W) of each hour: mdot[k] (kg/s) times the enthalpy rise
// of outdoor air (t[k], rh[k]) over h_in (kJ/kg), times 1000. rh and mdot
// shorter than t fail with NumPy's IndexError at the first hour past them.
std::vector<double> ventilation_load(const double* t, std::size_t n, const double* rh, std::size_t n_rh,
                                     const double* mdot, std::size_t n_mdot, double h_in, Checkpoint& checkpoint);

}  // namespace loads
}  // namespace pelorand
