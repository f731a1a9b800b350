// The freezing-segment sampler: ramps and holds on one fixed time step,
// stopping at the horizon, then the equilibrium ice fraction of every sample
// from nucleation on. Plain C++; times in s, temperatures in °C, rates in K/s.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/checkpoint.hpp"

namespace pelorand::freezing {

struct Schedule {
    double T_start;
    double t_end;          // horizon, s (may be +inf)
    double dt;             // > 0
    double t_nuc;          // nucleation temperature
    double cool_rate;      // K/s
    double anneal_rate;    // K/s (used only with an anneal)
    std::optional<double> anneal_t;
    long long anneal_steps = 0;  // whole steps of the anneal hold
    double final_t;
    long long final_steps = 0;   // whole steps of the final hold
    double t_f;            // freezing point
    double eutectic;       // eutectic (or Tg') temperature of the ice-fraction rule
};

struct Phase {
    const char* name;
    double start, end;
};

struct PhaseRecord {
    std::vector<Phase> phases;
    double nucleation_time = 0.0;
};

// Number of samples the schedule produces (the start sample included).
// Raises Value when, with an unbounded horizon, a ramp cannot lower the
// temperature (the run would never end) or the run needs over 1e8 samples.
std::size_t count_samples(const Schedule& s, Checkpoint& checkpoint);

// Fills t, T and frozen (each of count_samples(s) values) and returns the
// phases. The caller allocates the three arrays first.
PhaseRecord sample(const Schedule& s, double* t, double* T, double* frozen, std::size_t n, Checkpoint& checkpoint);

}  // namespace pelorand::freezing
