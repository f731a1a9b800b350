// Borefield thermal resistances, the cylindrical-source G-factor and the
// bore-length arithmetic, as plain C++ (no interpreter). Python's errors are
// pelorand::Error of the matching kind; every expression is evaluated in the
// order a Python evaluation of the same formula takes, so results agree to
// the last bit.
#pragma once

#include <cstddef>

#include "common/checkpoint.hpp"

namespace pelorand::brumelt {

// "<name> = nan is not finite: …" for a NaN or infinite value: an argument
// no formula here can use, or a result that would be reported as a sizing.
void require_finite(const char* name, double value);

// ----------------------------------------------------------- resistances

// Single U-tube borehole resistance (m·K/W): inside film and pipe wall of the
// two legs in parallel, plus the grout annulus around one equivalent pipe of
// radius √2·r_o.
double borehole_resistance(double borehole_radius_m, double pipe_d_out_m, double pipe_d_in_m, double pipe_k_w_mk,
                           double grout_k_w_mk, double fluid_h_w_m2k);

// 4·α·t / r², the dimensionless time of the line source.
double line_source_time(double alpha_m2_s, double borehole_radius_m, double time_s);

// (ln x − γ) / (4π·k), the long-time line-source ground resistance.
double line_source_resistance(double x, double ground_k_w_mk, double euler_gamma);

// ln(t_long / t_short) / (4π·k); the pulse ordering is checked here.
double short_pulse_resistance(double ground_k_w_mk, double design_pulse_s, double short_pulse_s);

// ------------------------------------------------------------ G-factor

// Fo at or above this uses the line-source asymptote instead of the integral.
constexpr double kAsymptoteFo = 100.0;

// Raises the Fourier-number errors: Fo <= 0, NaN (the integral of a NaN
// would come back as NaN), and an infinite Fo or one whose ln(4·Fo) overflows
// (the asymptote would report an infinite G).
void check_fourier(double fo);

// G_cs(Fo) = (2/π)·∫ (1 − e^{−β²Fo})·(Y0·J1 − J0·Y1) / (β²·(J1² + Y1²)) dβ
// over [1e-9, max(40, 8/√Fo)].
double cylinder_function(double fo);

// (ln(4·Fo) − γ) / (4π).
double line_source_g(double fo, double euler_gamma);

// G(Fo): the asymptote from Fo = 100 on, G_cs/(2π) below.
double g_factor(double fo, double euler_gamma);

// g_factor of n values (all checked first, so a bad value fails before any
// work); calls checkpoint once per value.
void g_factor_many(const double* fo, double* out, std::size_t n, double euler_gamma, Checkpoint& checkpoint);

// ---------------------------------------------------- bore lengths

// 1000·Q·((R_b + R_g·F) + R_sp) / ΔT, the line-source bore length (m).
double line_source_length(double load_kw, double rb, double rg, double running_fraction, double rsp, double dt);

// The three-pulse method: the inputs after conversion and defaults, in kW,
// °C, days and hours as the caller gives them.
struct ThreePulseInput {
    double qlc_kw, qlh_kw, cop_c, cop_h, plfm, eflh_c_h, eflh_h_h;
    double k_ground_w_mk, alpha_m2_day, t_ground_c, t_wi_c, t_wo_c, fsc;
    double capacity_kw, rb, t_wh_c, t_wh_out_c, bore_diameter_m;
    double years, month_days, peak_hours, tp_c;
};

// The argument checks that come before anything else (loads, COPs, PLFm,
// ground properties, Fsc, in that order).
void check_three_pulse_arguments(const ThreePulseInput& in);

// Heat rates in W, heat into the ground negative.
struct HeatRates {
    double qcond, qevap, qa;
};
HeatRates three_pulse_heat_rates(const ThreePulseInput& in);

// Fourier numbers of the whole run, of the last month and peak, and of the peak.
struct PulseFouriers {
    double fo_f, fo_1, fo_2;
};
PulseFouriers three_pulse_fouriers(const ThreePulseInput& in);

// Ground resistances and the two lengths from the G-factors of the pulses.
struct ThreePulseLengths {
    double rga, rgm, rgst, cooling_m, heating_m;
};
ThreePulseLengths three_pulse_lengths(const ThreePulseInput& in, const HeatRates& q, double g_f, double g_1,
                                      double g_2);

}  // namespace pelorand::brumelt
