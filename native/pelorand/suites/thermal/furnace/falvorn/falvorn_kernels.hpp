// Closed-form furnace heat balance, saving measures and zone statistics.
// Plain C++ in the written order of operations, with Python's errors where
// Python arithmetic raises (division by zero) and Python's built-in
// sum/max/min where the model uses them.
#pragma once

#include <vector>

namespace pelorand::falvorn {

// Heat per kg of fuel: h = LHV·1000, flue loss c_fg = m_fg·cp·(T_fg − T_amb)
// and what is left for the load and the wall, D = h·(1 − f_other) − c_fg
// (kJ/kg fuel).
struct BalanceTerms {
    double h;
    double c_fg;
    double denominator;
};
BalanceTerms balance_terms(double lhv_mj_kg, double m_fg, double cp_flue, double t_flue, double t_amb,
                           double other_fraction);

// The fuel rate that covers useful load and wall loss, and the resulting
// fuel input, flue loss and other losses (kg/s, kW). D must be non-zero.
struct BalanceFlows {
    double mdot_fuel;
    double q_fuel;
    double q_flue;
    double q_other;
};
BalanceFlows balance_flows(const BalanceTerms& terms, double q_useful, double q_wall, double other_fraction);

// |Q_fuel − (Q_useful + Q_flue + Q_wall + Q_other)| / Q_fuel; Q_fuel = 0 raises ZeroDivisionError.
double closure_residual(double q_fuel, double q_useful, double q_flue, double q_wall, double q_other);

// Q_useful / Q_fuel · 100 when Q_fuel > 0, else 0.
double efficiency_pct(double q_useful, double q_fuel);

// Heat returned by preheating the actual combustion air from ambient to the
// reference temperature, kW.
double air_preheat_kw(double mdot_fuel, double actual_air, double cp_air, double preheat_c, double t_amb);

// Flue loss avoided by 0.1 less excess air (never below stoichiometric), kW.
double oxygen_enrichment_kw(double q_flue, double alpha, double theoretical_air);

// A saving reported as max(s, 0) kW and its percentage of the fuel input.
struct Saving {
    double kw;
    double pct;
};
Saving clamped_saving(double s_kw, double q_fuel);

// Statistics of zone temperatures against a target (°C); ts non-empty.
struct ZoneStats {
    double t_max, t_min, t_mean, spread, std, uniformity, max_deviation;
    bool meets_band;
};
ZoneStats zone_stats(const std::vector<double>& ts, double target);

// O2 / (CO2 + N2 + O2) · 100, vol% dry; the dry total must be positive.
double dry_o2_pct(double co2, double n2, double o2);

}  // namespace pelorand::falvorn
