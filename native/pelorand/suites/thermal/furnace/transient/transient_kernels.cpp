#include "transient_kernels.hpp"

#include <cmath>

#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand::transient {

long long warmup_steps(double warmup_hours, double step_hours) {
    const double ratio = div_checked(warmup_hours, step_hours);
    const double n = py_max2(round_half_even(ratio), 1.0);
    if (n > kMaxSteps) {
        fail(ErrorKind::Value, "warmup_hours / step_hours = " + repr_double(ratio) +
                                   " warm-up steps, more than the limit of 100000: use a larger step_hours");
    }
    return static_cast<long long>(n);
}

double step_end(double t0, double t_op, long long i, long long n) {
    return t0 + (t_op - t0) * static_cast<double>(i + 1) / static_cast<double>(n);
}

double step_mid(double t0, double t_op, long long i, long long n) {
    const double start = t0 + (t_op - t0) * static_cast<double>(i) / static_cast<double>(n);
    return (start + step_end(t0, t_op, i, n)) / 2.0;
}

double product_load_kw(double mass, double cp, double t0, double t_op, double warmup_hours) {
    return div_checked(mass * cp * (t_op - t0), warmup_hours * 3600.0);
}

double product_heat_kwh(double mass, double cp, double t0, double t_op) { return mass * cp * (t_op - t0) / 3600.0; }

double scaled_flue_temp(double t, double t_op, double t_amb, double t_flue_design) {
    double t_flue = t_flue_design;
    if (t_op > t_amb) t_flue = t_amb + (t_flue_design - t_amb) * (t - t_amb) / (t_op - t_amb);
    return py_max2(t_flue, t_amb + 1.0);
}

double warmup_closure(double e_warm, double e_prod, double losses) {
    return std::fabs(e_warm - (e_prod + losses)) / py_max2(e_warm, 1e-9);
}

}  // namespace pelorand::transient
