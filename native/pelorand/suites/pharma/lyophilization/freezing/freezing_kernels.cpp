#include "freezing_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand::freezing {
namespace {

constexpr double kHorizonTolerance = 1e-9;  // s
constexpr std::size_t kPollEvery = 4096;
// Three float64 arrays of this many samples take 2.4 GB: a schedule beyond it
// (a huge hold over an unbounded horizon) fails before anything is allocated.
constexpr std::size_t kMaxSamples = 100000000;

// Walks the schedule once, handing every new sample to `emit`. The same walk
// counts the samples and then fills the arrays, so both agree exactly.
template <class Emit>
PhaseRecord walk(const Schedule& s, Emit&& emit, Checkpoint& checkpoint) {
    PhaseRecord record;
    double t = 0.0;
    double T = s.T_start;
    std::size_t steps = 0;
    auto poll = [&]() {
        if (++steps % kPollEvery == 0) checkpoint();
    };
    auto advance_clock = [&]() { t = py_min2(t + s.dt, s.t_end); };
    auto ramp = [&](double rate, double target) {
        while (T > target && t < s.t_end - kHorizonTolerance) {
            const double next_T = py_max2(T - rate * s.dt, target);
            if (!(next_T < T) && std::isinf(s.t_end)) {
                fail(ErrorKind::Value, "Ramp of " + repr_double(rate) + " K/s cannot lower the temperature from " +
                                           repr_double(T) + " °C in a step of " + repr_double(s.dt) +
                                           " s, and the horizon is unbounded.");
            }
            T = next_T;
            advance_clock();
            emit(t, T);
            poll();
        }
    };
    auto hold = [&](long long n) {
        for (long long i = 0; i < n; ++i) {
            if (t >= s.t_end - kHorizonTolerance) break;
            advance_clock();
            emit(t, T);
            poll();
        }
    };

    emit(0.0, T);
    ramp(s.cool_rate, s.t_nuc);
    record.phases.push_back({"cool_to_nucleation", 0.0, t});
    record.nucleation_time = t;
    record.phases.push_back({"nucleation", t, t});
    if (s.anneal_t) {
        const double start = t;
        ramp(s.anneal_rate, *s.anneal_t);
        record.phases.push_back({"ramp_to_anneal", start, t});
        const double hold_start = t;
        hold(s.anneal_steps);
        record.phases.push_back({"anneal_hold", hold_start, t});
    }
    double start = t;
    ramp(s.cool_rate, s.final_t);
    record.phases.push_back({"cool_to_final", start, t});
    start = t;
    hold(s.final_steps);
    record.phases.push_back({"final_hold", start, t});
    return record;
}

}  // namespace

std::size_t count_samples(const Schedule& s, Checkpoint& checkpoint) {
    std::size_t n = 0;
    walk(
        s,
        [&](double, double) {
            if (++n > kMaxSamples) {
                fail(ErrorKind::Value, "The freezing trajectory would need more than " + std::to_string(kMaxSamples) +
                                            " samples; use a larger time step or a shorter horizon or holds.");
            }
        },
        checkpoint);
    return n;
}

PhaseRecord sample(const Schedule& s, double* t, double* T, double* frozen, std::size_t n, Checkpoint& checkpoint) {
    std::size_t k = 0;
    PhaseRecord record = walk(
        s,
        [&](double time, double temperature) {
            if (k >= n) fail(ErrorKind::Runtime, "freezing schedule produced more samples than counted");
            t[k] = time;
            T[k] = temperature;
            ++k;
        },
        checkpoint);
    if (k != n) fail(ErrorKind::Runtime, "freezing schedule produced fewer samples than counted");
    // Equilibrium ice fraction from nucleation on; none before it.
    const double span = py_max2(s.t_f - s.eutectic, 1e-9);
    for (std::size_t i = 0; i < n; ++i) {
        if (t[i] >= record.nucleation_time) {
            const double x = (s.t_f - T[i]) / span;
            frozen[i] = std::min(std::max(x, 0.0), 1.0);
        } else {
            frozen[i] = 0.0;
        }
    }
    return record;
}

}  // namespace pelorand::freezing
