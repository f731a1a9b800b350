// pelorand.suites.thermal.building_hvac.solar: sun position, irradiance on
// tilted surfaces and angle-dependent SHGC, one hour at a time.
//
// The bodies are the C++ kernels of common/building/solar_kernels.hpp, which the
// window solar gains of the loads also run directly when they find these very
// functions; here each argument is converted with float() and checked in the
// order the checks are listed, so errors come out as a plain-Python service
// would raise them. Compass names resolve through the module's
// ORIENTATION_AZIMUTH_DEG at each call.
#include <nanobind/nanobind.h>

#include "common/building/building_services.hpp"
#include "common/finite.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/pyhelpers.hpp"
#include "common/building/solar_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {

ModuleNamespace g_module;

constexpr const char* kModuleDoc =
    "Sun position, irradiance on tilted surfaces and angle-dependent SHGC.\n"
    "\n"
    "``day`` is the 0-based day of the year and ``hour`` the hour of the day in\n"
    "solar time; an hour stands for the interval [hour, hour + 1) and is\n"
    "evaluated at its midpoint, as the weather years are.  Azimuths are degrees\n"
    "clockwise from north.  Global horizontal irradiance is split into beam and\n"
    "diffuse by the Erbs correlation and transposed with the isotropic sky model\n"
    "(ground reflectance 0.2).\n";

// latitude, day and hour converted and checked in solar_position's order.
solar::SunPosition checked_position(nb::handle lat_obj, nb::handle day_obj, nb::handle hour_obj) {
    const double lat = py_float(lat_obj);
    solar::check_latitude(lat);
    const double day = finite_got("day", py_float(day_obj));
    const double hour = finite_got("hour", py_float(hour_obj));
    return solar::sun_position(lat, day, hour + 0.5);
}

nb::tuple solar_position(nb::handle lat, nb::handle day, nb::handle hour) {
    const solar::SunPosition sun = checked_position(lat, day, hour);
    return nb::make_tuple(sun.altitude, sun.azimuth);
}

double tilted_irradiance(nb::handle lat, nb::handle day, nb::handle hour, nb::handle orientation,
                         nb::handle tilt_deg, nb::handle ghi_obj) {
    const double ghi = finite_got("global horizontal irradiance", py_float(ghi_obj));
    const double tilt = finite_got("tilt", py_float(tilt_deg));
    solar::check_tilt(tilt);
    solar::check_ghi(ghi);
    const solar::Orientation resolved = orientation_of(orientation, [] { return g_module.get("ORIENTATION_AZIMUTH_DEG"); });
    const double surface_azimuth = resolved.surface_azimuth();
    const solar::SunPosition sun = checked_position(lat, day, hour);
    // The extraterrestrial irradiance of the day as passed, asked for only
    // with the sun up: a plain number here, anything else in NumPy's form.
    auto e_normal = [&] {
        if (is_plain_scalar(day)) return solar::extraterrestrial_normal(py_float(day));
        return py_float(attr_of(import_now("pelorand.core.weather_data"), "_extraterrestrial_normal_array")(day));
    };
    const solar::SkyHour sky = solar::sky_hour(sun, ghi, e_normal);
    return solar::plane_irradiance(sky, solar::plane(surface_azimuth, tilt));
}

double shgc_corrected(nb::handle shgc_obj, nb::handle angle_deg) {
    const double shgc = solar::check_shgc(py_float(shgc_obj));
    const solar::AngleModifier modifier = solar::angle_modifier(py_float(angle_deg));
    return solar::shgc_with(shgc, modifier);
}

}  // namespace

PELORAND_MODULE(solar, m) {
    install_error_translator();
    g_module.bind(m);
    m.attr("__doc__") = kModuleDoc;
    set_all(m, {"solar_position", "tilted_irradiance", "shgc_corrected", "ORIENTATION_AZIMUTH_DEG"});

    nb::dict compass;
    for (const auto& [name, azimuth] : {std::pair{"N", 0.0}, {"NE", 45.0}, {"E", 90.0}, {"SE", 135.0}, {"S", 180.0},
                                        {"SW", 225.0}, {"W", 270.0}, {"NW", 315.0}}) {
        compass[name] = azimuth;
    }
    m.attr("ORIENTATION_AZIMUTH_DEG") = compass;

    // Every argument is any Python object, converted with float() (an
    // orientation may also be a compass name) and checked by the function.
    m.def("solar_position", &solar_position, "lat"_a.none(), "day"_a.none(), "hour"_a.none(),
          "(altitude, azimuth) of the sun in degrees at latitude ``lat`` (degrees north).");
    m.def("tilted_irradiance", &tilted_irradiance, "lat"_a.none(), "day"_a.none(), "hour"_a.none(),
          "orientation"_a.none(), "tilt_deg"_a.none(), "ghi"_a.none(),
          "Irradiance on a surface of given orientation and tilt (0 = horizontal, 90 = vertical), W/m2.\n\n"
          "Returns 0.0 with the sun below the horizon or no global irradiance; the\n"
          "beam part is dropped when the sun is behind the surface.");
    m.def("shgc_corrected", &shgc_corrected, "shgc"_a.none(), "angle_deg"_a.none(),
          "SHGC at an incidence angle (degrees from the normal): 1 - b0 (1/cos(angle) - 1), clipped to [0, 1].");

    // Callers that find these very functions may run their C++ bodies.
    nb::dict own;
    for (const char* name : {"solar_position", "tilted_irradiance", "shgc_corrected"}) own[name] = m.attr(name);
    register_own_operations(m, own);
}
