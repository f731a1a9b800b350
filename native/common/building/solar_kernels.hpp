// Sun geometry of pelorand.core.weather_data and the window services of
// pelorand.suites.thermal.building_hvac.solar for one hour at a time: the
// compiled services and the callers that run them directly (the window solar
// gains of the loads) share these bodies, so both give the same bits and the
// same errors. Plain C++: errors are pelorand::Error (ValueError).
//
// `day` is the 0-based day of the year, `hour` the hour of the day in solar
// time (evaluated at its midpoint), azimuths are degrees clockwise from
// north. The formulas keep the services' order of operations and the
// interpreter's math: radians/degrees multiply by the same constants as
// math.radians/math.degrees, and sin/cos of an infinite angle raise as
// math.sin/math.cos do.
#pragma once

#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand {
namespace solar {

constexpr double kPi = 3.14159265358979323846;  // math.pi
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kSolarConstantWm2 = 1367.0;
constexpr double kGroundReflectance = 0.2;
constexpr double kMinCosZenith = 0.0872;  // sun 5° above the horizon: limits the beam ratio at grazing sun
constexpr double kIamB0 = 0.1;            // incidence-angle modifier coefficient of clear glazing

inline double radians(double deg) { return deg * kDegToRad; }
inline double degrees(double rad) { return rad * kRadToDeg; }

inline double day_angle(double day) { return 2.0 * kPi * day / 365.0; }

// Solar declination (degrees), Spencer's series.
inline double declination_deg(double day) {
    const double g = day_angle(day);
    const double dec = 0.006918 - 0.399912 * cos_checked(g) + 0.070257 * sin_checked(g) -
                       0.006758 * cos_checked(2 * g) + 0.000907 * sin_checked(2 * g) -
                       0.002697 * cos_checked(3 * g) + 0.00148 * sin_checked(3 * g);
    return degrees(dec);
}

// Extraterrestrial irradiance normal to the sun's rays (W/m²).
inline double extraterrestrial_normal(double day) {
    const double g = day_angle(day);
    const double e0 = 1.000110 + 0.034221 * cos_checked(g) + 0.001280 * sin_checked(g) +
                      0.000719 * cos_checked(2 * g) + 0.000077 * sin_checked(2 * g);
    return kSolarConstantWm2 * e0;
}

struct SunPosition {
    double altitude;  // degrees
    double azimuth;   // degrees clockwise from north
};

// The sine and cosine of an angle given in degrees: the latitude of a site
// and the declination of a day, which the sun positions of its hours share.
struct Angle {
    double sin, cos;
};
inline Angle angle_of(double degrees_value) {
    const double rad = radians(degrees_value);
    const double s = sin_checked(rad);
    return {s, cos_checked(rad)};
}

// Sun position at a solar time (hours) from the latitude and declination
// angles.
inline SunPosition sun_position_at(const Angle& phi, const Angle& dec, double solar_time) {
    const double omega = radians(15.0 * (solar_time - 12.0));
    const double sin_alt = py_min2(py_max2(phi.sin * dec.sin + phi.cos * dec.cos * cos_checked(omega), -1.0), 1.0);
    const double alt = std::asin(sin_alt);
    const double denom = std::cos(alt) * phi.cos;
    double cos_az = 1.0;
    if (std::fabs(denom) > 1e-12) cos_az = (dec.sin - sin_alt * phi.sin) / denom;
    double az = degrees(std::acos(py_min2(py_max2(cos_az, -1.0), 1.0)));
    if (sin_checked(omega) > 0.0) az = 360.0 - az;
    return {degrees(alt), az};
}

// Sun position from the latitude (degrees), the day and the solar time (hours).
inline SunPosition sun_position(double lat, double day, double solar_time) {
    const Angle dec = angle_of(declination_deg(day));
    return sun_position_at(angle_of(lat), dec, solar_time);
}

// The first checks of solar_position, on its converted latitude; the day and
// the hour must then be finite.
inline void check_latitude(double lat) {
    finite_got("latitude", lat);
    if (!(-90.0 <= lat && lat <= 90.0)) {
        fail(ErrorKind::Value, "latitude must lie in [-90, 90] degrees, got " + repr_double(lat));
    }
}

// Python's float % 360.0: the result takes the sign of the divisor.
inline double modulo_360(double x) { return mod_checked(x, 360.0); }

// A window's orientation as tilted_irradiance resolves it: a compass point
// already looked up, an azimuth in degrees still to be checked, or a name
// that is neither (its error message kept for the moment the check comes).
struct Orientation {
    enum class Kind { Compass, Azimuth, Invalid };
    Kind kind = Kind::Azimuth;
    double value = 0.0;
    std::string message;

    double surface_azimuth() const {
        switch (kind) {
            case Kind::Compass: return value;
            case Kind::Azimuth: return modulo_360(finite_got("orientation azimuth", value));
            case Kind::Invalid: break;
        }
        fail(ErrorKind::Value, message);
    }
};

// The first checks of tilted_irradiance, on its converted irradiance and tilt.
inline void check_tilt(double tilt) {
    if (!(0.0 <= tilt && tilt <= 180.0)) {
        fail(ErrorKind::Value, "tilt must lie in [0, 180] degrees, got " + repr_double(tilt));
    }
}
inline void check_ghi(double ghi) {
    if (ghi < 0.0) fail(ErrorKind::Value, "global horizontal irradiance must be >= 0 W/m2, got " + repr_double(ghi));
}

// Erbs diffuse fraction of the global irradiance at clearness index kt.
inline double erbs_diffuse_fraction(double kt) {
    if (kt <= 0.22) return 1.0 - 0.09 * kt;
    if (kt <= 0.80) {
        return 0.9511 - 0.1604 * kt + 4.388 * float_pow(kt, 2.0) - 16.638 * float_pow(kt, 3.0) +
               12.336 * float_pow(kt, 4.0);
    }
    return 0.165;
}

// The parts of the plane irradiance that depend on the hour alone (sun and
// global irradiance), shared by every plane of that hour.
struct SkyHour {
    SunPosition sun;
    double ghi;
    bool lit;  // sun above the horizon and some global irradiance
    double cos_z, diffuse, beam_horizontal, cos_zenith, sin_zenith;
};

// The sky of an hour; e_normal (the extraterrestrial normal irradiance of the
// day) is asked for only when the sun is up and there is light.
template <class ENormal>
SkyHour sky_hour(const SunPosition& sun, double ghi, ENormal e_normal) {
    SkyHour h{sun, ghi, sun.altitude > 0.0 && ghi != 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (!h.lit) return h;
    h.cos_z = sin_checked(radians(sun.altitude));
    const double extraterrestrial = e_normal() * h.cos_z;
    const double kt = py_min2(div_checked(ghi, extraterrestrial), 1.0);
    h.diffuse = ghi * erbs_diffuse_fraction(kt);
    h.beam_horizontal = ghi - h.diffuse;
    const double zenith = radians(90.0 - sun.altitude);
    h.cos_zenith = cos_checked(zenith);
    h.sin_zenith = sin_checked(zenith);
    return h;
}

// A plane of given tilt (degrees from horizontal) and surface azimuth.
struct Plane {
    double surface_azimuth, cos_beta, sin_beta;
};
inline Plane plane(double surface_azimuth, double tilt) {
    const double beta = radians(tilt);
    return {surface_azimuth, cos_checked(beta), sin_checked(beta)};
}

// Irradiance on the plane (W/m²): beam, isotropic sky diffuse and ground
// reflection (reflectance 0.2); 0.0 with the sun down or no light.
inline double plane_irradiance(const SkyHour& h, const Plane& p) {
    if (!h.lit) return 0.0;
    const double cos_incidence =
        p.cos_beta * h.cos_zenith + p.sin_beta * h.sin_zenith * cos_checked(radians(h.sun.azimuth - p.surface_azimuth));
    const double beam = h.beam_horizontal * py_max2(cos_incidence, 0.0) / py_max2(h.cos_z, kMinCosZenith);
    const double sky = h.diffuse * (1.0 + p.cos_beta) / 2.0;
    const double ground = h.ghi * kGroundReflectance * (1.0 - p.cos_beta) / 2.0;
    return beam + sky + ground;
}

// The checks of tilted_irradiance before the sun position, on converted
// values, in its order; returns the surface azimuth.
inline double checked_surface_azimuth(const Orientation& orientation, double tilt, double ghi) {
    finite_got("global horizontal irradiance", ghi);
    finite_got("tilt", tilt);
    check_tilt(tilt);
    check_ghi(ghi);
    return orientation.surface_azimuth();
}

inline double check_shgc(double shgc) {
    finite_got("SHGC", shgc);
    if (!(0.0 <= shgc && shgc <= 1.0)) fail(ErrorKind::Value, "SHGC must lie in [0, 1], got " + repr_double(shgc));
    return shgc;
}

// The clipped incidence-angle modifier of the glazing at an angle (degrees
// from the normal); none past grazing, where the SHGC is 0.0.
struct AngleModifier {
    bool grazing;
    double factor;
};
inline AngleModifier angle_modifier(double angle_deg) {
    const double angle = std::fabs(finite_got("incidence angle", angle_deg));
    if (angle >= 90.0) return {true, 0.0};
    const double modifier = 1.0 - kIamB0 * (1.0 / cos_checked(radians(angle)) - 1.0);
    return {false, py_min2(py_max2(modifier, 0.0), 1.0)};
}
inline double shgc_with(double checked_shgc, const AngleModifier& m) { return m.grazing ? 0.0 : checked_shgc * m.factor; }

}  // namespace solar
}  // namespace pelorand
