// The chamber-pressure rise of a pressure-rise test: the chamber's ideal-gas
// mass balance fed by the sublimation flux of the isolation time, scaled by
// the share of the initial driving force left, plus an inert-gas leak.
// Plain C++; pressures in Pa, times in s.
#pragma once

#include <cstddef>

#include "common/checkpoint.hpp"
#include "common/pyarith.hpp"

namespace pelorand::yelm {

struct RiseModel {
    double m0;    // sublimation flux at isolation, kg/(m²·s)
    double p_w0;  // ice vapour pressure at the front, Pa
    double P0;    // chamber pressure at isolation, Pa
    double d_p0;  // pressure-rise rate per unit flux of the batch, Pa·m²/kg
    double leak;  // Pa/s

    // max(p_w0 - P0, 1e-12): the initial driving force, floored.
    double driving_force() const { return py_max2(p_w0 - P0, 1e-12); }
    // Sublimation flux at chamber pressure P, never negative.
    double flux(double P, double driving) const { return m0 * py_max2((p_w0 - P) / driving, 0.0); }
    double rate(double P, double driving) const { return flux(P, driving) * d_p0 + leak; }
};

// Integrates dP/dt = rate(P) from P(0) = P0 with the Dormand-Prince 4(5) pair
// (relative tolerance 1e-6, absolute 1e-9) and writes the dense-output
// pressure at each of the n ascending times t_out (t_out[0] = 0).
void integrate_rise(const RiseModel& model, const double* t_out, double* p_out, std::size_t n,
                    Checkpoint& checkpoint);

}  // namespace pelorand::yelm
