#include "loads_services.hpp"

#include <cmath>
#include <optional>

#include "common/numpy_compat.hpp"
#include "common/building/psychrometric_kernels.hpp"

namespace pelorand {
namespace loads {

namespace {

// What the sun positions of a site share: the latitude's angle, and the
// declination and extraterrestrial irradiance of the current day, each
// computed when first needed (after the checks of the call that needs it).
class Site {
public:
    explicit Site(double lat) : lat_(lat) {}
    double lat() const { return lat_; }
    solar::SunPosition position(double day, double hour) {
        set_day(day);
        if (!phi_) phi_ = solar::angle_of(lat_);
        if (!dec_) dec_ = solar::angle_of(solar::declination_deg(day));
        return solar::sun_position_at(*phi_, *dec_, hour + 0.5);
    }
    double e_normal(double day) {
        set_day(day);
        if (!e_normal_) e_normal_ = solar::extraterrestrial_normal(day);
        return *e_normal_;
    }

private:
    void set_day(double day) {
        if (day_ && *day_ == day) return;
        day_ = day;
        dec_.reset();
        e_normal_.reset();
    }
    double lat_;
    std::optional<double> day_;
    std::optional<solar::Angle> phi_, dec_;
    std::optional<double> e_normal_;
};

// The sun, sky and angle modifier of one hour, computed when first needed.
class Hour {
public:
    Hour(Site& site, double day, double hour, double ghi) : site_(site), day_(day), hour_(hour), ghi_(ghi) {}

    // solar_position(lat, day, hour) with its checks.
    const solar::SunPosition& position() {
        position_checks();
        return sun();
    }
    // The sky of the hour, after the checks of tilted_irradiance's own
    // solar_position call.
    const solar::SkyHour& sky() {
        position_checks();
        if (!sky_) {
            if (ghi_ == 0.0 && std::fabs(day_) < 1e300 && std::fabs(hour_) < 1e300) {
                // No light, no gain; the sun's position, which cannot fail for
                // such a day and hour, is not needed.
                sky_ = solar::SkyHour{};
            } else {
                sky_ = solar::sky_hour(sun(), ghi_, [&] { return site_.e_normal(day_); });
            }
        }
        return *sky_;
    }
    const solar::AngleModifier& modifier(double angle) {
        if (!modifier_) modifier_ = solar::angle_modifier(angle);
        return *modifier_;
    }
    double ghi() const { return ghi_; }

private:
    void position_checks() const {
        solar::check_latitude(site_.lat());
        finite_got("day", day_);
        finite_got("hour", hour_);
    }
    const solar::SunPosition& sun() {
        if (!sun_) sun_ = site_.position(day_, hour_);
        return *sun_;
    }
    Site& site_;
    double day_, hour_, ghi_;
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
    Site site(lat);
    std::vector<std::optional<Hour>> hours(24);
    for (Window& win : wins) {
        for (std::size_t h = 0; h < 24; ++h) {
            if (!hours[h]) hours[h].emplace(site, day, static_cast<double>(h), element(ghi, n_ghi, h));
            q[h] = add_gain(win, *hours[h], q[h]);
        }
    }
    return q;
}

std::vector<double> year_solar_gain(double lat, const double* ghi, std::size_t n, const std::vector<WindowPlane>& windows,
                                    Checkpoint& checkpoint) {
    std::vector<double> q(n, 0.0);
    std::vector<Window> wins = windows_of(windows);
    Site site(lat);
    for (std::size_t k = 0; k < n; ++k) {
        if (k % 24 == 0) checkpoint();
        Hour hour(site, static_cast<double>(k / 24), static_cast<double>(k % 24), ghi[k]);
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
        const double w_out = humidity_ratio(t[k], element(rh, n_rh, k));
        const double h_out = psychro::enthalpy(t[k], w_out);
        q[k] = element(mdot, n_mdot, k) * (h_out - h_in) * 1000.0;
    }
    return q;
}

}  // namespace loads
}  // namespace pelorand
