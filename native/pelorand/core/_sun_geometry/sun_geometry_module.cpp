// pelorand.core._sun_geometry: the compiled sun geometry that
// pelorand.core.weather_data exposes as its own. Plain numbers in every
// argument are computed in C++ (the bodies the window solar gains also run
// directly); anything else (arrays, lists) goes to the service's NumPy forms.
#include <nanobind/nanobind.h>

#include "common/building/building_services.hpp"
#include "common/module.hpp"
#include "common/pyhelpers.hpp"
#include "common/building/solar_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

constexpr const char* kService = "pelorand.core.weather_data";

nb::object numpy_form(const char* name) { return attr_of(import_now(kService), name); }

nb::object solar_declination_deg(nb::handle day) {
    if (is_plain_scalar(day)) return nb::float_(solar::declination_deg(py_float(day)));
    return numpy_form("_solar_declination_array")(day);
}

nb::object extraterrestrial_normal_w_m2(nb::handle day) {
    if (is_plain_scalar(day)) return nb::float_(solar::extraterrestrial_normal(py_float(day)));
    return numpy_form("_extraterrestrial_normal_array")(day);
}

nb::object sun_position(nb::handle lat_deg, nb::handle day, nb::handle solar_time_h) {
    if (!(is_plain_scalar(lat_deg) && is_plain_scalar(day) && is_plain_scalar(solar_time_h))) {
        return numpy_form("_sun_position_array")(lat_deg, day, solar_time_h);
    }
    // Converted in this order, the declination before the solar time.
    const double lat = py_float(lat_deg);
    const double declination = solar::declination_deg(py_float(day));
    const double time = py_float(solar_time_h);
    const solar::Angle dec = solar::angle_of(declination);
    const solar::SunPosition sun = solar::sun_position_at(solar::angle_of(lat), dec, time);
    return nb::make_tuple(sun.altitude, sun.azimuth);
}

}  // namespace

PELORAND_MODULE(_sun_geometry, m) {
    install_error_translator();
    m.def("solar_declination_deg", &solar_declination_deg, "day"_a.none(),
          "Solar declination (degrees) on 0-based day of the year (Spencer's series).");
    m.def("extraterrestrial_normal_w_m2", &extraterrestrial_normal_w_m2, "day"_a.none(),
          "Extraterrestrial irradiance normal to the sun's rays (W/m2) on 0-based day of the year.");
    m.def("sun_position", &sun_position, "lat_deg"_a.none(), "day"_a.none(), "solar_time_h"_a.none(),
          "Solar altitude and azimuth (degrees; azimuth clockwise from north) at a solar time in hours.");
}
