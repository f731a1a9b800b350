// The envelope model's numerics in plain C++: a multilayer construction
// stepped by Crank-Nicolson on a finite-volume grid, and the internal-load
// schedules. The envelope service (pelorand.core._envelope) runs them behind
// its Python interface; its callers run them directly when they find the
// service's own operations (see envelope_service.hpp).
//
// Layers are listed from the outside to the inside. Each layer is split into
// equal cells; the surface films are the standard inside and outside
// resistances that u_value() uses too, so the steady flux is U (t_int - t_ext).
#pragma once

#include <cstddef>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/format.hpp"

namespace pelorand {
namespace envelope {

constexpr double kRsi = 0.13;      // m²K/W, inside surface, horizontal heat flow
constexpr double kRse = 0.04;      // m²K/W, outside surface
constexpr double kMaxCellM = 0.02;  // finite-volume size limit, m
constexpr long kMinCells = 2;

struct LayerProps {
    double thickness_m, k_w_mk, rho_kg_m3, cp_j_kgk;
};

// The layer that holds node `node` (outside first) cannot be stepped: the
// step's linear system has no finite solution in working precision there.
[[noreturn]] inline void no_finite_step(const std::vector<LayerProps>& layers, const std::vector<std::size_t>& cells,
                                        std::size_t node) {
    std::size_t layer = 0;
    for (std::size_t first = 0; layer + 1 < cells.size() && node >= first + cells[layer]; ++layer) first += cells[layer];
    const LayerProps& l = layers[layer];
    fail(ErrorKind::Value, "the Crank-Nicolson step has no finite solution: layer " + std::to_string(layer) +
                               " (0 = outside; thickness_m = " + repr_double(l.thickness_m) + ", k_w_mk = " +
                               repr_double(l.k_w_mk) + ") is too thin or too conductive beside its neighbours");
}

// LU factors of the step's implicit matrix A = C/dt - K/2, computed from the
// parts A is made of rather than from its entries. A is tridiagonal: -h[j]
// beside the diagonal (half the conductance between cells j and j+1) and
// s[j] + h[j-1] + h[j] on it, where s[j] (> 0) is the cell's heat capacity
// over dt plus half the conductance of a surface film it touches. A layer
// far thinner or far more conductive than its neighbours has an h so large
// that s and the neighbours' h vanish in the rounding of those diagonal
// entries, and eliminating the entries cancels to a zero or rounding-noise
// pivot: a NaN step, or an operator that amplifies. Carrying each row's
// excess over its off-diagonal instead (the row sums of the factors, which
// stay positive) makes every pivot and every multiplier a sum of positive
// terms, accurate to rounding over any range of conductances; so is every
// solve with a right-hand side >= 0. A is symmetric: the multiplier of row
// j + 1, h[j] over pivot j (<= 1), is also what row j's back substitution
// scales x[j + 1] by, so no product there grows past the solution itself
// (h[j] x[j + 1] would overflow where h[j] is near the largest double).
class TridiagonalFactors {
public:
    // s: n values; h: n - 1 values.
    TridiagonalFactors(const std::vector<double>& s, const std::vector<double>& h)
        : pivot_(s.size()), multiplier_(s.size(), 0.0) {
        const std::size_t n = s.size();
        double excess = s[0];  // of row j, once the rows above are eliminated
        for (std::size_t j = 0; j + 1 < n; ++j) {
            pivot_[j] = excess + h[j];
            multiplier_[j + 1] = h[j] / pivot_[j];
            excess = s[j + 1] + multiplier_[j + 1] * excess;
        }
        pivot_[n - 1] = excess;
    }

    // The first row whose pivot is not a finite value > 0 (the system has no
    // finite solution in working precision), or n when there is none.
    std::size_t first_bad_pivot() const {
        for (std::size_t i = 0; i < pivot_.size(); ++i) {
            if (!(std::isfinite(pivot_[i]) && pivot_[i] > 0.0)) return i;
        }
        return pivot_.size();
    }

    // Solves A x = b in place (b: n values, zero before index `first`).
    void solve(double* b, std::size_t first = 0) const {
        const std::size_t n = pivot_.size();
        for (std::size_t j = first + 1; j < n; ++j) b[j] += multiplier_[j] * b[j - 1];
        b[n - 1] /= pivot_[n - 1];
        for (std::size_t j = n - 1; j-- > 0;) b[j] = b[j] / pivot_[j] + multiplier_[j + 1] * b[j + 1];
    }

private:
    std::vector<double> pivot_, multiplier_;
};

// One Crank-Nicolson step of dt seconds on a construction's grid, with both
// air temperatures held for the step: the affine map
// t_new = M t + v_ext t_ext + v_int t_int, solved once per operator. Applying
// M (rather than solving the tridiagonal system at each step) keeps each
// step's rounding small where thin, conductive cells sit next to each other:
// the two sides of the system then nearly cancel.
class CnOperator {
public:
    // cells[i] cells (>= 1) for layers[i]; the properties finite and > 0.
    // A construction whose step has no finite solution in working precision
    // (a conductance or a pivot that overflows or underflows) is a
    // ValueError (Error) naming the layer where the solve breaks down.
    CnOperator(const std::vector<LayerProps>& layers, const std::vector<std::size_t>& cells, double dt) {
        std::size_t n = 0;
        for (std::size_t c : cells) n += c;
        std::vector<double> cap_dt, half_r;
        cap_dt.reserve(n);
        half_r.reserve(n);
        for (std::size_t i = 0; i < layers.size(); ++i) {
            const LayerProps& l = layers[i];
            const double cells_i = static_cast<double>(cells[i]);
            const double dx = l.thickness_m / cells_i;
            const double cap = l.rho_kg_m3 * l.cp_j_kgk * l.thickness_m / cells_i;
            for (std::size_t j = 0; j < cells[i]; ++j) {
                half_r.push_back(dx / (2.0 * l.k_w_mk));
                cap_dt.push_back(cap / dt);
            }
        }
        g_ext_ = 1.0 / (kRse + half_r.front());
        g_int_ = 1.0 / (kRsi + half_r.back());
        // (C/dt - K/2) t_new = (C/dt + K/2) t + g_ext t_ext e_0 + g_int t_int e_n,
        // with K the conductance matrix: g between neighbours, minus the
        // conductances of each cell's faces on the diagonal. As
        // C/dt + K/2 = 2 C/dt - (C/dt - K/2), the affine map solved once is
        // M = 2 (C/dt - K/2)^-1 C/dt - I: every solve has a right-hand side
        // >= 0, so M is accurate to rounding even where the two sides of the
        // system nearly cancel.
        std::vector<double> half_g(n - 1), excess(cap_dt);
        for (std::size_t j = 0; j + 1 < n; ++j) half_g[j] = 0.5 / (half_r[j] + half_r[j + 1]);
        excess[0] += 0.5 * g_ext_;
        excess[n - 1] += 0.5 * g_int_;
        const TridiagonalFactors lu(excess, half_g);
        const std::size_t bad = lu.first_bad_pivot();
        if (bad < n) no_finite_step(layers, cells, bad);
        step_.assign(n * n, 0.0);
        v_ext_.assign(n, 0.0);
        v_int_.assign(n, 0.0);
        std::vector<double> column(n);
        for (std::size_t c = 0; c < n; ++c) {
            std::fill(column.begin(), column.end(), 0.0);
            column[c] = 2.0 * cap_dt[c];
            lu.solve(column.data(), c);
            column[c] -= 1.0;
            for (std::size_t r = 0; r < n; ++r) {
                if (!std::isfinite(column[r])) no_finite_step(layers, cells, r);
                step_[r * n + c] = column[r];
            }
        }
        v_ext_[0] = g_ext_;
        lu.solve(v_ext_.data());
        v_int_[n - 1] = g_int_;
        lu.solve(v_int_.data(), n - 1);
        for (std::size_t r = 0; r < n; ++r) {
            if (!(std::isfinite(v_ext_[r]) && std::isfinite(v_int_[r]))) no_finite_step(layers, cells, r);
        }
    }

    std::size_t nodes() const { return v_ext_.size(); }

    // Advances t (nodes() values, outside first) in place; returns the
    // inside-surface heat flux after the step, W/m², positive into the wall.
    // work is scratch space, resized as needed.
    double step(double* t, double t_int, double t_ext, std::vector<double>& work) const {
        const std::size_t n = nodes();
        work.resize(n);
        double* next = work.data();
        // Each row of M t summed in column order; four rows at a time, whose
        // sums are independent (each keeps its own order).
        std::size_t r = 0;
        for (; r + 4 <= n; r += 4) {
            const double *m0 = &step_[r * n], *m1 = m0 + n, *m2 = m1 + n, *m3 = m2 + n;
            double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
            for (std::size_t c = 0; c < n; ++c) {
                a0 += m0[c] * t[c];
                a1 += m1[c] * t[c];
                a2 += m2[c] * t[c];
                a3 += m3[c] * t[c];
            }
            next[r] = a0;
            next[r + 1] = a1;
            next[r + 2] = a2;
            next[r + 3] = a3;
        }
        for (; r < n; ++r) {
            const double* m = &step_[r * n];
            double a = 0.0;
            for (std::size_t c = 0; c < n; ++c) a += m[c] * t[c];
            next[r] = a;
        }
        for (r = 0; r < n; ++r) t[r] = next[r] + v_ext_[r] * t_ext + v_int_[r] * t_int;
        return g_int_ * (t_int - t[n - 1]);
    }

private:
    std::vector<double> step_, v_ext_, v_int_;  // M row by row (n x n), n, n
    double g_ext_ = 0.0, g_int_ = 0.0;
};

// ------------------------------------------------------------ schedules
// The schedules themselves are the service's SCHEDULE_TEMPLATES dict (see
// envelope_service.hpp); here is where an hour falls in them.

constexpr double kLightingPeakWm2 = 10.0;
// The schedule repeats every lcm(7, 365) days: hours are reduced by this
// before they are split into days.
constexpr std::uint64_t kScheduleCycleHours = 24ull * 7 * 365;

struct ScheduleHour {
    bool weekend;              // Saturday or Sunday (day 0 of the year is a Monday)
    std::size_t hour_of_day;   // 0 = 00:00-01:00
    std::uint64_t day_of_year;
};

// Running hour `hour` (0 = first hour of the year) in the weekly and yearly cycles.
inline ScheduleHour schedule_hour_of(std::uint64_t hour) {
    hour %= kScheduleCycleHours;
    const std::uint64_t day = hour / 24;
    return {day % 7 >= 5, static_cast<std::size_t>(hour % 24), day % 365};
}

// A day of the school holidays, when the "school" template is empty: the
// Spring-Festival break and the summer vacation (0-based days of the year).
inline bool school_break(std::uint64_t day_of_year) {
    return (20 <= day_of_year && day_of_year < 48) || (181 <= day_of_year && day_of_year < 243);
}

}  // namespace envelope
}  // namespace pelorand
