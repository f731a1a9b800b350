// The primary-drying run: a quasi-steady balance at the front at the start of
// every step, and the frozen layer shrinking at that rate over the step.
#include "drying_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/math/tools/toms748_solve.hpp>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"

namespace pelorand::drying {

namespace {

[[noreturn]] void bad(const std::string& message) { fail(ErrorKind::Value, message); }

void require_positive(const char* quantity, double value, const char* unit) {
    if (!(value > 0.0 && std::isfinite(value))) {
        bad(std::string(quantity) + " must be finite and > 0" + unit + "; got " + repr_double(value) + unit + ".");
    }
}

void require_non_negative(const char* quantity, double value, const char* unit) {
    if (!(value >= 0.0 && std::isfinite(value))) {
        bad(std::string(quantity) + " must be finite and >= 0" + unit + "; got " + repr_double(value) + unit + ".");
    }
}

// A limit: > 0, +inf meaning none.
void require_limit(const char* quantity, double value, const char* unit) {
    if (!(value > 0.0)) bad(std::string(quantity) + " must be > 0" + unit + "; got " + repr_double(value) + unit + ".");
}

void check_profile(const char* name, const Profile& p, bool pressure) {
    if (p.t.empty() || p.t.size() != p.v.size()) {
        bad(std::string(name) + " needs at least one (time, value) point with one value per time.");
    }
    for (std::size_t i = 0; i < p.t.size(); ++i) {
        if (!std::isfinite(p.t[i])) bad(std::string(name) + " times must be finite; got " + repr_double(p.t[i]) + " s.");
        if (i > 0 && p.t[i] < p.t[i - 1]) {
            bad(std::string(name) + " times must be non-decreasing; got " + repr_double(p.t[i]) + " s after " +
                repr_double(p.t[i - 1]) + " s.");
        }
        const double v = p.v[i];
        if (pressure && !(v > 0.0 && std::isfinite(v))) {
            bad(std::string(name) + " pressures must be finite and > 0 Pa; got " + repr_double(v) + " Pa.");
        }
        if (!pressure && !(v + kKelvin > 0.0 && std::isfinite(v))) {
            bad(std::string(name) + " temperatures must be finite and above -273.16 °C; got " + repr_double(v) +
                " °C.");
        }
    }
}

// Breakpoints of both profiles strictly inside (0, horizon), in order.
std::vector<double> breakpoints(const Setup& s) {
    std::vector<double> out;
    for (const Profile* p : {&s.shelf, &s.pressure}) {
        for (double t : p->t) {
            if (t > 0.0 && t < s.horizon) out.push_back(t);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

struct State {
    double T_shelf, P, T_front, T_bottom, rate;  // rate: kg/(m²·s) of product area
};

// Saturation temperature of the last chamber pressure seen (the pressure is
// mostly constant over a run).
class SaturationCache {
public:
    double at(double p) {
        if (p != p_) {
            p_ = p;
            T_ = ice_temperature(p);
        }
        return T_;
    }

private:
    double p_ = std::numeric_limits<double>::quiet_NaN();
    double T_ = 0.0;
};

class FrontSolver {
public:
    explicit FrontSolver(const Setup& s) : s_(s), p_zero_(ice_pressure(0.0)) {}

    // State with L m of frozen product left under the shelf temperature and
    // chamber pressure of the profiles at time t; the vial coefficient takes
    // the bottom temperature of the previous state.
    State solve(double t, double L, double T_bottom_before) {
        State st{};
        st.T_shelf = s_.shelf.at(t);
        st.P = s_.pressure.at(t);
        const double Ts = st.T_shelf, P = st.P;
        double kv;
        if (s_.kv_given) {
            kv = s_.kc + s_.kp * P / (1.0 + s_.kd * P);
        } else {
            const double vial = vial_kv(P, Ts, T_bottom_before);
            kv = 1.0 / (1.0 / vial + 1.0 / s_.h_shelf);
        }
        if (!(kv > 0.0 && std::isfinite(kv))) {
            bad("Vial heat-transfer coefficient must be finite and > 0 W/(m²·K); got " + repr_double(kv) +
                " W/(m²·K) at " + repr_double(P) + " Pa.");
        }
        // Thermal resistances of one vial, K/W: shelf to vial bottom, and
        // through the frozen layer to the front.
        const double r_ice = L / (kIceConductivity * s_.product_area);
        const double r_total = 1.0 / (kv * s_.vial_area) + r_ice;
        const double X = s_.frozen_height - L;

        const double T_sat = P < p_zero_ ? saturation_.at(P) : 0.0;
        if (!(P < p_zero_) || Ts <= T_sat) {
            // No driving force: the frozen product follows the shelf.
            st.T_front = std::min(Ts, 0.0);
            st.T_bottom = Ts;
            st.rate = 0.0;
            return st;
        }
        // Heat reaching the front = latent heat of the vapour leaving it:
        // (Ts − T)·Rp(T) = r_total·ΔH·A_p·(p_ice(T) − P), decreasing in T.
        const double heat_scale = r_total * kSublimationHeat * s_.product_area;
        auto balance = [&](double T) {
            const double p_w = ice_pressure(T);
            return (Ts - T) * resistance(X, T, P, p_w) - heat_scale * (p_w - P);
        };
        const double hi = std::min(Ts, 0.0);
        const double g_hi = balance(hi);
        if (g_hi >= 0.0) {
            // Only with a shelf above 0 °C: the front stops at 0 °C and the
            // heat the vapour cannot carry away melts ice.
            st.T_front = 0.0;
            st.rate = (p_zero_ - P) / resistance(X, 0.0, P, p_zero_);
        } else {
            st.T_front = front_temperature(balance, T_sat, hi, g_hi);
            st.rate = (Ts - st.T_front) / heat_scale;
        }
        last_front_ = st.T_front;
        st.T_bottom = st.T_front + (Ts - st.T_front) * (r_ice / r_total);
        return st;
    }

private:
    // Root of the decreasing balance in [lo, hi], where it is negative at hi.
    // The previous front temperature brackets the root closely: the search
    // starts there and widens until the sign changes.
    template <class Balance>
    double front_temperature(Balance& balance, double lo, double hi, double g_hi) {
        double a = lo, b = hi, g_a = 0.0, g_b = g_hi;
        bool a_known = false;
        if (std::isfinite(last_front_) && last_front_ > lo && last_front_ < hi) {
            double x = last_front_;
            double g = balance(x);
            if (g == 0.0) return x;
            double width = kFirstProbe;
            if (g > 0.0) {  // the root lies above x
                a = x, g_a = g, a_known = true;
                while (a + width < b) {
                    x = a + width;
                    g = balance(x);
                    if (g <= 0.0) {
                        b = x, g_b = g;
                        break;
                    }
                    a = x, g_a = g;
                    width *= 4.0;
                }
            } else {  // below x
                b = x, g_b = g;
                while (b - width > a) {
                    x = b - width;
                    g = balance(x);
                    if (g > 0.0) {
                        a = x, g_a = g, a_known = true;
                        break;
                    }
                    b = x, g_b = g;
                    width *= 4.0;
                }
            }
        }
        if (!a_known) {
            g_a = balance(lo);
            // No vapour resistance at all (no dried layer yet): the front
            // sits at the frost point of the chamber.
            if (g_a <= 0.0) return lo;
        }
        if (g_b == 0.0) return b;
        std::uintmax_t iterations = 100;
        auto close = [](double x, double y) { return std::fabs(y - x) <= 1e-9; };
        const auto bracket = boost::math::tools::toms748_solve(balance, a, b, g_a, g_b, close, iterations);
        return 0.5 * (bracket.first + bracket.second);
    }

    // Dried-layer resistance Rp, m/s, of X m of dried cake at front
    // temperature T, where ice has the vapour pressure p_w.
    double resistance(double X, double T, double P, double p_w) const {
        if (s_.rp_given) return s_.r0 + s_.a1 * X / (1.0 + s_.a2 * X);
        const double k_eff =
            vapour_permeability(s_.pore_radius, s_.porosity, s_.tortuosity, T, std::max(P, kPressureFloor), p_w);
        return (T + kKelvin) * kVapourGasConstant * X / k_eff;
    }

    static constexpr double kFirstProbe = 0.05;  // K
    const Setup& s_;
    const double p_zero_;
    SaturationCache saturation_;
    double last_front_ = std::numeric_limits<double>::quiet_NaN();
};

}  // namespace

void check_setup(const Setup& s) {
    check_profile("Shelf-temperature profile", s.shelf, false);
    check_profile("Chamber-pressure profile", s.pressure, true);
    require_positive("Horizon", s.horizon, " s");
    require_positive("Largest time step dt_max", s.dt_max, " s");
    if (s.n_nodes < 2 || s.n_nodes > kMaxNodes) {
        bad("Node count n_nodes must be in [2, " + std::to_string(kMaxNodes) + "]; got " + std::to_string(s.n_nodes) +
            ".");
    }
    require_positive("Vial area", s.vial_area, " m²");
    require_positive("Product area", s.product_area, " m²");
    require_positive("Frozen height", s.frozen_height, " m");
    require_positive("Ice density of the frozen product", s.ice_density, " kg/m³");
    if (s.kv_given) {
        require_non_negative("Kv coefficient KC", s.kc, " W/(m²·K)");
        require_non_negative("Kv coefficient KP", s.kp, " W/(m²·K·Pa)");
        require_non_negative("Kv coefficient KD", s.kd, " 1/Pa");
    } else {
        require_positive("Shelf-side coefficient h_shelf", s.h_shelf, " W/(m²·K)");
    }
    if (s.rp_given) {
        require_non_negative("Product resistance R0", s.r0, " m/s");
        require_non_negative("Product resistance A1", s.a1, " 1/s");
        require_non_negative("Product resistance A2", s.a2, " 1/m");
    } else {
        require_positive("Pore radius", s.pore_radius, " m");
        if (!(s.porosity > 0.0 && s.porosity <= 1.0)) {
            bad("Porosity must be in (0, 1]; got " + repr_double(s.porosity) + ".");
        }
        if (!(s.tortuosity >= 1.0 && std::isfinite(s.tortuosity))) {
            bad("Tortuosity must be finite and >= 1; got " + repr_double(s.tortuosity) + ".");
        }
    }
    if (!std::isfinite(s.collapse_temperature)) {
        bad("Collapse temperature must be finite; got " + repr_double(s.collapse_temperature) + " °C.");
    }
    if (std::isnan(s.meltback_temperature)) bad("Meltback temperature must not be NaN; got nan °C.");
    above_absolute_zero("Collapse temperature", s.collapse_temperature, kKelvin);
    above_absolute_zero("Meltback temperature", s.meltback_temperature, kKelvin);
    require_positive("Vial count", s.n_vials, "");
    require_limit("Condenser capacity", s.condenser_capacity, " kg/s");
    require_limit("Duct diameter", s.duct_diameter, " m");

    // Steps end at a full dt_max, at a profile point or at the horizon; one
    // state is recorded per step, and one more at the end of drying.
    const double bound = std::floor(s.horizon / s.dt_max) + static_cast<double>(breakpoints(s).size()) + 3.0;
    if (!(bound <= static_cast<double>(kMaxSteps))) {
        bad("Primary drying over " + repr_double(s.horizon) + " s with steps of at most " + repr_double(s.dt_max) +
            " s would need more than " + std::to_string(kMaxSteps) + " time steps; raise dt_max.");
    }
}

Run simulate(const Setup& s, Checkpoint& check) {
    check_setup(s);
    Run run;
    const std::vector<double> breaks = breakpoints(s);
    std::size_t next_break = 0;
    // Node k of the frozen layer lies at height H·k/(n − 1) above the vial
    // bottom. The front starts at the top node; within a step it moves node
    // by node, the rate solved afresh at every node it reaches.
    const double H = s.frozen_height;
    const long long last_node = s.n_nodes - 1;
    long long node = last_node - 1;
    auto node_height = [&](long long k) { return H * static_cast<double>(k) / static_cast<double>(last_node); };

    FrontSolver solver(s);
    double t = 0.0, L = H;
    double T_bottom = s.shelf.at(0.0);  // the frozen product starts at the shelf temperature
    auto require_finite = [](double time, const State& st) {
        if (!(std::isfinite(st.T_front) && std::isfinite(st.T_bottom) && std::isfinite(st.rate))) {
            bad("Primary-drying state is not finite at " + repr_double(time) + " s (front " + repr_double(st.T_front) +
                " °C, bottom " + repr_double(st.T_bottom) + " °C, rate " + repr_double(st.rate) + " kg/(m²·s)).");
        }
    };
    auto record = [&](double time, double frozen, const State& st) {
        require_finite(time, st);
        run.time.append(time);
        run.X_front.append(H - frozen);
        run.pressure.append(st.P);
        run.T_front.append(st.T_front);
        run.T_bottom.append(st.T_bottom);
        run.rate.append(st.rate);
        const double batch = s.n_vials * s.product_area * st.rate;
        run.counts[kCollapse] += st.T_front > s.collapse_temperature;
        run.counts[kMeltback] += st.T_bottom > s.meltback_temperature;
        run.counts[kCondenser] += batch > s.condenser_capacity;
        run.counts[kChoked] += batch > choked_flow_limit(s.duct_diameter, st.P, st.T_front);
    };
    // The last ice is gone at `when`: the front has reached the vial bottom,
    // still under the shelf and chamber of the step that took it there.
    auto finish = [&](double when, double step_start) {
        record(when, 0.0, solver.solve(step_start, 0.0, T_bottom));
        run.end_time = when;
        run.finished = true;
    };

    while (true) {
        // A step holds the shelf temperature and chamber pressure of its
        // start, lasts dt_max at most and ends at the next profile point or
        // at the horizon; its start state is the one recorded and checked.
        check();
        const double start = t;
        State st = solver.solve(start, L, T_bottom);
        record(start, L, st);
        T_bottom = st.T_bottom;
        ++run.n_steps;

        while (next_break < breaks.size() && breaks[next_break] <= start) ++next_break;
        double end = start + s.dt_max;
        bool at_horizon = false;
        if (next_break < breaks.size() && breaks[next_break] <= end) end = breaks[next_break];
        if (s.horizon <= end) {
            end = s.horizon;
            at_horizon = true;
        }
        double now = start;
        while (true) {
            const double speed = st.rate / s.ice_density;  // m/s of frozen height
            const double left = end - now;
            const double to_node = L - node_height(node);
            if (!(speed > 0.0) || to_node > speed * left) {
                L -= speed * left;
                break;
            }
            now = std::min(now + to_node / speed, end);
            L = node_height(node);
            if (node == 0) {
                finish(now, start);
                return run;
            }
            --node;
            check();
            st = solver.solve(start, L, T_bottom);
            require_finite(now, st);
            T_bottom = st.T_bottom;
        }
        if (L <= node_height(node)) {
            // Rounding carried the front onto or just past a node.
            L = node_height(node);
            if (node == 0) {
                finish(end, start);
                return run;
            }
            --node;
        }
        t = end;
        if (at_horizon) {
            run.end_time = s.horizon;
            run.finished = false;
            return run;
        }
    }
}

}  // namespace pelorand::drying
