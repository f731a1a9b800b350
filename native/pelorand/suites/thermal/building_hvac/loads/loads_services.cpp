#include "loads_services.hpp"

#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/psychrometric_kernels.hpp"

namespace pelorand {
namespace loads {

namespace {

// a[k], with NumPy's IndexError past the end.
double at(const double* a, std::size_t n, std::size_t k) {
    if (k >= n) {
        fail(ErrorKind::Index,
             "index " + std::to_string(k) + " is out of bounds for axis 0 with size " + std::to_string(n));
    }
    return a[k];
}

// The sun, sky and angle modifier of one hour, computed when first needed.
class Hour {
public:
    Hour(double lat, double day, double hour, double ghi) : lat_(lat), day_(day), hour_(hour), ghi_(ghi) {}

    // solar_position(lat, day, hour) with its checks.
    const solar::SunPosition& position() {
        solar::check_latitude(lat_);
        finite_got("day", day_);
        finite_got("hour", hour_);
        if (!sun_) sun_ = solar::sun_position(lat_, day_, hour_ + 0.5);
        return *sun_;
    }
    const solar::SkyHour& sky() {
        const solar::SunPosition sun = position();
        if (!sky_) sky_ = solar::sky_hour(sun, ghi_, [&] { return solar::extraterrestrial_normal(day_); });
        return *sky_;
    }
    const solar::AngleModifier& modifier(double angle) {
        if (!modifier_) modifier_ = solar::angle_modifier(angle);
        return *modifier_;
    }
    double ghi() const { return ghi_; }

private:
    double lat_, day_, hour_, ghi_;
    std::optional<solar::SunPosition> sun_;
    std::optional<solar::SkyHour> sky_;
    std::optional<solar::AngleModifier> modifier_;
};

// A window with its plane, set up the first time its checks pass.
struct Window {
    const WindowPlane* w;
    std::optional<solar::Plane> plane;
};

// acc plus the gain of one window in one hour: tilted_irradiance, then
// (only with irradiance above 0.0) solar_position and shgc_corrected.
double add_gain(Window& win, Hour& hour, double acc) {
    const WindowPlane& w = *win.w;
    const double surface_azimuth = solar::checked_surface_azimuth(w.orientation, w.tilt, hour.ghi());
    const solar::SkyHour& sky = hour.sky();
    if (!win.plane) win.plane = solar::plane(surface_azimuth, w.tilt);
    const double it = solar::plane_irradiance(sky, *win.plane);
    if (it <= 0.0) return acc;
    const double theta = 90.0 - hour.position().altitude;
    const double shgc = solar::check_shgc(w.shgc);
    const double eff_shgc = solar::shgc_with(shgc, hour.modifier(theta));
    return acc + w.area * eff_shgc * it;
}

std::vector<Window> windows_of(const std::vector<WindowPlane>& planes) {
    std::vector<Window> out;
    out.reserve(planes.size());
    for (const WindowPlane& w : planes) out.push_back({&w, std::nullopt});
    return out;
}

}  // namespace

std::vector<double> design_day_solar_gain(double lat, double day, const double* ghi, std::size_t n_ghi,
                                          const std::vector<WindowPlane>& windows) {
    std::vector<double> q(24, 0.0);
    std::vector<Window> wins = windows_of(windows);
    std::vector<std::optional<Hour>> hours(24);
    for (Window& win : wins) {
        for (std::size_t h = 0; h < 24; ++h) {
            if (!hours[h]) hours[h].emplace(lat, day, static_cast<double>(h), at(ghi, n_ghi, h));
            q[h] = add_gain(win, *hours[h], q[h]);
        }
    }
    return q;
}

std::vector<double> year_solar_gain(double lat, const double* ghi, std::size_t n, const std::vector<WindowPlane>& windows,
                                    Checkpoint& checkpoint) {
    std::vector<double> q(n, 0.0);
    std::vector<Window> wins = windows_of(windows);
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 24 == 0) checkpoint();
        Hour hour(lat, static_cast<double>(k / 24), static_cast<double>(k % 24), ghi[k]);
        double acc = q[k];
        for (Window& win : wins) acc = add_gain(win, hour, acc);
        q[k] = acc;
    }
    return q;
}

double humidity_ratio(double t_db, double rh_pct) {
    const double p_ws = psychro::saturated_vapor_pressure(t_db);
    const double p_w = (rh_pct / 100.0) * p_ws;
    return psychro::mixing_ratio(p_w);
}

std::vector<double> ventilation_load(const double* t, std::size_t n, const double* rh, std::size_t n_rh,
                                     const double* mdot, std::size_t n_mdot, double h_in, Checkpoint& checkpoint) {
    std::vector<double> q(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 256 == 0) checkpoint();
        const double w_out = humidity_ratio(t[k], at(rh, n_rh, k));
        const double h_out = psychro::enthalpy(t[k], w_out);
        q[k] = at(mdot, n_mdot, k) * (h_out - h_in) * 1000.0;
    }
    return q;
}

}  // namespace loads
}  // namespace pelorand
