// Moist-air properties of pelorand.core.psychrometrics for one state at a
// time: the compiled service and the callers that run it directly (the
// hourly ventilation load) share these bodies, so both give the same bits and
// the same errors. Plain C++: errors are pelorand::Error (ValueError).
//
// The formulas keep the service's own order of operations and call the C
// library's exp, log and pow exactly where the service calls math.exp,
// math.log and the ** operator, so the results equal the plain-Python ones.
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"

namespace pelorand {
namespace psychro {

constexpr double kStandardPressurePa = 101325.0;
constexpr double kMolarMassRatio = 0.621945;  // water / dry air
constexpr double kTMinC = -100.0;
constexpr double kTMaxC = 200.0;

// Hyland-Wexler ln(p_ws) = c0/T + c1 + c2 T + ... + c_last ln T (T in K, p in Pa).
constexpr double kIce[] = {-5.6745359e03, 6.3925247e00, -9.6778430e-03, 6.2215701e-07,
                           2.0747825e-09, -9.4840240e-13, 4.1635019e00};
constexpr double kWater[] = {-5.8002206e03, 1.3914993e00, -4.8640239e-02, 4.1764768e-05, -1.4452093e-08,
                             6.5459673e00};

template <std::size_t N>
double ln_pressure(double tk, const double (&c)[N]) {
    double ln_p = c[0] / tk + c[1];
    for (std::size_t i = 2; i + 1 < N; ++i) ln_p = ln_p + c[i] * float_pow(tk, static_cast<double>(i - 1));
    return ln_p + c[N - 1] * std::log(tk);
}

// Saturation pressure of water vapour (Pa) at t °C, over ice below 0 °C.
inline double saturated_vapor_pressure(double t) {
    if (!(std::isfinite(t) && kTMinC <= t && t <= kTMaxC)) {
        fail(ErrorKind::Value, "temperature must lie in [-100.0, 200.0] degC, got " + repr_double(t));
    }
    const double tk = t + 273.15;
    return std::exp(t < 0.0 ? ln_pressure(tk, kIce) : ln_pressure(tk, kWater));
}

// The range check of the mixing ratio, once both pressures are known finite.
inline void check_vapour_pressure(double p_w, double p_total) {
    if (p_w < 0.0 || p_w >= p_total) {
        fail(ErrorKind::Value, "vapour pressure must lie in [0, " + repr_double(p_total) + ") Pa, got " +
                                   repr_double(p_w));
    }
}

// Humidity ratio (kg/kg dry air) at vapour partial pressure p_w (Pa).
inline double mixing_ratio(double p_w, double p_total = kStandardPressurePa) {
    finite_got("vapour pressure", p_w);
    finite_got("total pressure", p_total);
    check_vapour_pressure(p_w, p_total);
    return kMolarMassRatio * p_w / (p_total - p_w);
}

inline void check_humidity_ratio(double w) {
    if (w < 0.0) fail(ErrorKind::Value, "humidity ratio must be >= 0 kg/kg, got " + repr_double(w));
}

// Moist-air enthalpy (kJ/kg dry air) at t °C and humidity ratio w (kg/kg).
inline double enthalpy(double t, double w) {
    finite_got("temperature", t);
    finite_got("humidity ratio", w);
    check_humidity_ratio(w);
    return 1.006 * t + w * (2501.0 + 1.86 * t);
}

}  // namespace psychro
}  // namespace pelorand
