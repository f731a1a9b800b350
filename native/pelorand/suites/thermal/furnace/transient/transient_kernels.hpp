// Warm-up schedule of a batch furnace: step count, step temperatures,
// product-heating load and the flue temperature that follows the furnace
// temperature. Plain C++ in the written order of operations.
#pragma once

namespace pelorand::transient {

// Most warm-up steps one run will take: each step is a full heat balance.
constexpr double kMaxSteps = 100000.0;

// max(round(t_w / s), 1) with Python's errors (s = 0 divides by zero, a NaN
// or infinite ratio cannot be rounded) and the step limit.
long long warmup_steps(double warmup_hours, double step_hours);

// Furnace temperature at the end of step i (0-based) of n and at its middle.
double step_end(double t0, double t_op, long long i, long long n);
double step_mid(double t0, double t_op, long long i, long long n);

// Product-heating load over the warm-up (kW) and the heat it stores (kWh).
double product_load_kw(double mass, double cp, double t0, double t_op, double warmup_hours);
double product_heat_kwh(double mass, double cp, double t0, double t_op);

// Flue temperature of a copy at furnace temperature t: scaled linearly
// between ambient and the design point (only when T_op > T_amb), never below
// one kelvin above ambient.
double scaled_flue_temp(double t, double t_op, double t_amb, double t_flue_design);

// |E_warm − (E_prod + L)| / max(E_warm, 1e-9)
double warmup_closure(double e_warm, double e_prod, double losses);

}  // namespace pelorand::transient
