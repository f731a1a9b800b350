#include "yelm_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <boost/numeric/odeint.hpp>

namespace pelorand::yelm {
namespace {

namespace ode = boost::numeric::odeint;
using State = std::array<double, 1>;

constexpr double kRelTol = 1e-6;
constexpr double kAbsTol = 1e-9;

// First step from the local error estimate of an order-4 method (Hairer,
// Norsett & Wanner, Solving ODEs I, II.4), as SciPy's solve_ivp chooses it.
double initial_step(const RiseModel& m, double driving, double span) {
    const double y0 = m.P0;
    const double f0 = m.rate(y0, driving);
    const double scale = kAbsTol + std::fabs(y0) * kRelTol;
    const double d0 = std::fabs(y0 / scale), d1 = std::fabs(f0 / scale);
    const double h0 = (d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : 0.01 * d0 / d1;
    const double f1 = m.rate(y0 + h0 * f0, driving);
    const double d2 = std::fabs((f1 - f0) / scale) / h0;
    const double h1 = (d1 <= 1e-15 && d2 <= 1e-15) ? std::max(1e-6, h0 * 1e-3)
                                                    : std::pow(0.01 / std::max(d1, d2), 1.0 / 5.0);
    return std::min({100.0 * h0, h1, span});
}

}  // namespace

void integrate_rise(const RiseModel& model, const double* t_out, double* p_out, std::size_t n,
                    Checkpoint& checkpoint) {
    if (n == 0) return;
    const double driving = model.driving_force();
    auto system = [&](const State& x, State& dxdt, double /*t*/) { dxdt[0] = model.rate(x[0], driving); };
    // Error relative to the state only (no derivative term), as in solve_ivp.
    using Controlled = ode::controlled_runge_kutta<ode::runge_kutta_dopri5<State>>;
    Controlled controlled(Controlled::error_checker_type(kAbsTol, kRelTol, 1.0, 0.0));
    ode::dense_output_runge_kutta<Controlled> stepper(controlled);
    State x{model.P0};
    std::size_t k = 0;
    const double dt0 = initial_step(model, driving, t_out[n - 1] - t_out[0]);
    ode::integrate_times(stepper, system, x, t_out, t_out + n, dt0 > 0.0 ? dt0 : 1e-6,
                         [&](const State& s, double) {
                             p_out[k++] = s[0];
                             checkpoint();
                         });
}

}  // namespace pelorand::yelm
