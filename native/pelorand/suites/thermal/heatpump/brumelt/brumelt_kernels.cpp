#include "brumelt_kernels.hpp"

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/special_functions/bessel.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand::brumelt {
namespace {

constexpr double kPi = 3.141592653589793;  // math.pi

// Doubles computed in double: Boost's default promotes to long double,
// which costs eight times as much here for no accuracy the integral needs.
using BesselPolicy = boost::math::policies::policy<boost::math::policies::promote_double<false>>;

// Cylinder integral settings: the integrand is smooth in ln β, so a 31-point
// Gauss–Kronrod rule bisected to a relative error estimate of 1e-10 lands
// within a few units in the last place of the exact integral (two orders of
// magnitude better than SciPy's quad with its default tolerances).
constexpr double kLowerBeta = 1e-9;
constexpr double kRelativeTolerance = 1e-10;
constexpr unsigned kMaxBisections = 15;

// β·f(β) with the integrand f of the cylinder function, as a function of
// u = ln β. The Bessel cross product is the Wronskian, Y0·J1 − J0·Y1 = 2/(πβ)
// exactly, so only J1 and Y1 are needed and nothing cancels; 1 − e^{−x} is
// expm1, exact also where β²·Fo is tiny.
double log_space_integrand(double u, double fo) {
    const double beta = std::exp(u);
    const double j1 = boost::math::cyl_bessel_j(1, beta, BesselPolicy());
    const double y1 = boost::math::cyl_neumann(1, beta, BesselPolicy());
    // β·(β·M²) and (β·Fo)·β rather than β²·…: for the tiniest Fo the upper
    // limit 8/√Fo exceeds 1e154 and β² alone would overflow, where β²·Fo ≤ 64.
    const double weight = 2.0 / (kPi * beta * (beta * (j1 * j1 + y1 * y1)));
    return -std::expm1(-(beta * fo) * beta) * weight;
}

[[noreturn]] void value_error(const std::string& message) { fail(ErrorKind::Value, message); }

}  // namespace

void require_finite(const char* name, double value) {
    finite_equals(name, value, "", "check the inputs for NaN or infinite values");
}

// ----------------------------------------------------------- resistances

double borehole_resistance(double borehole_radius_m, double pipe_d_out_m, double pipe_d_in_m, double pipe_k_w_mk,
                           double grout_k_w_mk, double fluid_h_w_m2k) {
    const double r_i = pipe_d_in_m / 2.0;
    const double r_o = pipe_d_out_m / 2.0;
    if (borehole_radius_m <= r_o) value_error("pipe outer radius must be smaller than the borehole radius");
    // A NaN passes the guard above and an infinity gives a NaN or infinite
    // resistance: neither describes a borehole.
    require_finite("borehole_radius_m", borehole_radius_m);
    require_finite("pipe_d_out_m", pipe_d_out_m);
    require_finite("pipe_d_in_m", pipe_d_in_m);
    require_finite("pipe_k_w_mk", pipe_k_w_mk);
    require_finite("grout_k_w_mk", grout_k_w_mk);
    require_finite("fluid_h_w_m2k", fluid_h_w_m2k);
    const double r_conv = div_checked(1.0, 2.0 * kPi * r_i * fluid_h_w_m2k) / 2.0;
    const double r_wall = div_checked(log_checked(div_checked(r_o, r_i)), 4.0 * kPi * pipe_k_w_mk);
    const double r_grout =
        div_checked(log_checked(div_checked(borehole_radius_m, std::sqrt(2.0) * r_o)), 2.0 * kPi * grout_k_w_mk);
    // Finite inputs can still overflow (a subnormal conductivity or film
    // coefficient): an infinite resistance is no sizing input.
    return finite_result("borehole_resistance", r_conv + r_wall + r_grout, " m·K/W",
                         {{"borehole_radius_m", borehole_radius_m}, {"pipe_d_out_m", pipe_d_out_m},
                          {"pipe_d_in_m", pipe_d_in_m}, {"pipe_k_w_mk", pipe_k_w_mk},
                          {"grout_k_w_mk", grout_k_w_mk}, {"fluid_h_w_m2k", fluid_h_w_m2k}});
}

double line_source_time(double alpha_m2_s, double borehole_radius_m, double time_s) {
    return div_checked(4.0 * alpha_m2_s * time_s, pow_checked(borehole_radius_m, 2.0));
}

double line_source_resistance(double x, double ground_k_w_mk, double euler_gamma) {
    return finite_result("ground_resistance_ils", div_checked(log_checked(x) - euler_gamma, 4.0 * kPi * ground_k_w_mk),
                         " m·K/W", {{"4αt/r_b²", x}, {"ground_k_w_mk", ground_k_w_mk}});
}

double short_pulse_resistance(double ground_k_w_mk, double design_pulse_s, double short_pulse_s) {
    if (design_pulse_s <= short_pulse_s) {
        value_error("design_pulse_s = " + repr_double(design_pulse_s) +
                    " must exceed short_pulse_s = " + repr_double(short_pulse_s));
    }
    require_finite("ground_k_w_mk", ground_k_w_mk);
    require_finite("design_pulse_s", design_pulse_s);
    require_finite("short_pulse_s", short_pulse_s);
    return finite_result(
        "short_pulse_resistance",
        div_checked(log_checked(div_checked(design_pulse_s, short_pulse_s)), 4.0 * kPi * ground_k_w_mk), " m·K/W",
        {{"ground_k_w_mk", ground_k_w_mk}, {"design_pulse_s", design_pulse_s}, {"short_pulse_s", short_pulse_s}});
}

// ------------------------------------------------------------ G-factor

void check_fourier(double fo) {
    if (fo <= 0.0) value_error("Fourier number Fo = " + repr_double(fo) + " <= 0");
    if (std::isnan(fo)) value_error("Fourier number Fo = nan is not a number");
    // An infinite time has no G-factor (the asymptote would report inf), and
    // beyond DBL_MAX/4 the asymptote's ln(4·Fo) overflows.
    if (std::isinf(fo)) value_error("Fourier number Fo = inf is not finite");
    if (std::isinf(4.0 * fo)) value_error("Fourier number Fo = " + repr_double(fo) + " is too large");
}

double cylinder_function(double fo) {
    check_fourier(fo);
    const double upper = std::max(40.0, 8.0 / std::sqrt(fo));
    auto integrand = [fo](double u) { return log_space_integrand(u, fo); };
    const double integral = boost::math::quadrature::gauss_kronrod<double, 31>::integrate(
        integrand, std::log(kLowerBeta), std::log(upper), kMaxBisections, kRelativeTolerance);
    return 2.0 / kPi * integral;
}

double line_source_g(double fo, double euler_gamma) {
    check_fourier(fo);
    return (log_checked(4.0 * fo) - euler_gamma) / (4.0 * kPi);
}

double g_factor(double fo, double euler_gamma) {
    if (fo >= kAsymptoteFo) return line_source_g(fo, euler_gamma);
    return cylinder_function(fo) / (2.0 * kPi);
}

void g_factor_many(const double* fo, double* out, std::size_t n, double euler_gamma, Checkpoint& checkpoint) {
    for (std::size_t i = 0; i < n; ++i) check_fourier(fo[i]);
    for (std::size_t i = 0; i < n; ++i) {
        checkpoint();
        out[i] = g_factor(fo[i], euler_gamma);
    }
}

// ---------------------------------------------------- bore lengths

double line_source_length(double load_kw, double rb, double rg, double running_fraction, double rsp, double dt) {
    return div_checked(1000.0 * load_kw * (rb + rg * running_fraction + rsp), dt);
}

void check_three_pulse_arguments(const ThreePulseInput& in) {
    if (in.qlc_kw <= 0.0 || in.qlh_kw <= 0.0) value_error("block loads must be > 0");
    if (in.cop_c <= 1.0 || in.cop_h <= 1.0) value_error("COP must be > 1");
    if (!(0.0 < in.plfm && in.plfm <= 1.0)) value_error("PLFm = " + repr_double(in.plfm) + " outside (0, 1]");
    if (in.k_ground_w_mk <= 0.0 || in.alpha_m2_day <= 0.0) {
        value_error("ground conductivity / diffusivity must be > 0");
    }
    if (in.fsc <= 0.0) value_error("Fsc = " + repr_double(in.fsc) + " <= 0");
}

HeatRates three_pulse_heat_rates(const ThreePulseInput& in) {
    HeatRates q;
    q.qcond = -in.qlc_kw * 1000.0 * (in.cop_c + 1.0) / in.cop_c;
    q.qevap = in.qlh_kw * 1000.0 * (in.cop_h - 1.0) / in.cop_h;
    // One capacity for both seasons, as the method states it.
    const double cap = in.capacity_kw;
    q.qa = (-cap * 1000.0 * (in.cop_c + 1.0) / in.cop_c * in.eflh_c_h +
            cap * 1000.0 * (in.cop_h - 1.0) / in.cop_h * in.eflh_h_h) /
           8760.0;
    return q;
}

PulseFouriers three_pulse_fouriers(const ThreePulseInput& in) {
    const double t_f = in.years * 365.0 + in.month_days + in.peak_hours / 24.0;
    const double t_1 = in.years * 365.0;
    const double d2 = pow_checked(in.bore_diameter_m, 2.0);
    auto fourier = [&](double t) { return div_checked(4.0 * in.alpha_m2_day * t, d2); };
    return {fourier(t_f), fourier(t_f - t_1), fourier(in.peak_hours / 24.0)};
}

namespace {

// The driving temperature difference of one mode, refused when it is about
// zero, not a number, or of the wrong sign: a fluid limit on the wrong side
// of the ground would give a negative length, reported before as 0 m.
void check_driving_potential(const char* mode, double d, double mean_fluid, const ThreePulseInput& in) {
    const std::string m(mode);
    if (std::fabs(d) < 1e-9) value_error(m + " driving potential ≈ 0: check temperatures");
    finite_equals(m + " driving potential", d, " K", "check temperatures");
    if (d < 0.0) {
        const bool cooling = m == "cooling";
        value_error(m + " driving potential = " + repr_double(d) + " K < 0: the mean " + m + " fluid temperature (" +
                    repr_double(mean_fluid) + " °C) must be " + (cooling ? "above" : "below") +
                    " the ground temperature (" + repr_double(in.t_ground_c) + " °C) " +
                    (cooling ? "less" : "plus") + " tp (" + repr_double(in.tp_c) + " K)");
    }
}

}  // namespace

ThreePulseLengths three_pulse_lengths(const ThreePulseInput& in, const HeatRates& q, double g_f, double g_1,
                                      double g_2) {
    ThreePulseLengths out;
    const double k = in.k_ground_w_mk;
    out.rga = (g_f - g_1) / k;
    out.rgm = (g_1 - g_2) / k;
    out.rgst = g_2 / k;
    const double bracket = in.rb + out.rgm * in.plfm + out.rgst * in.fsc;
    const double annual = q.qa * out.rga;

    const double mean_cooling = (in.t_wi_c + in.t_wo_c) * 0.5;
    const double d_c = mean_cooling - in.t_ground_c + in.tp_c;
    check_driving_potential("cooling", d_c, mean_cooling, in);
    out.cooling_m = py_max2(-(annual + q.qcond * bracket) / d_c, 0.0);

    const double mean_heating = (in.t_wh_c + in.t_wh_out_c) * 0.5;
    const double d_h = in.t_ground_c - mean_heating + in.tp_c;
    check_driving_potential("heating", d_h, mean_heating, in);
    out.heating_m = py_max2((annual + q.qevap * bracket) / d_h, 0.0);
    return out;
}

}  // namespace pelorand::brumelt
