#include "marsiblo_kernels.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/numpy_compat.hpp"

namespace pelorand::marsiblo {

void tridiagonal_solve(const double* a, const double* b, const double* c, const double* d, double* x,
                       std::size_t n, double* bp, double* dp) {
    for (std::size_t i = 0; i < n; ++i) {
        bp[i] = b[i];
        dp[i] = d[i];
    }
    auto pivot = [&](std::size_t i) {
        if (bp[i] == 0.0) fail(ErrorKind::ZeroDivision, "zero pivot in row " + std::to_string(i) + " of the tridiagonal system");
        return bp[i];
    };
    for (std::size_t i = 1; i < n; ++i) {
        const double w = a[i] / pivot(i - 1);
        bp[i] = bp[i] - w * c[i - 1];
        dp[i] = dp[i] - w * dp[i - 1];
    }
    x[n - 1] = dp[n - 1] / pivot(n - 1);
    for (std::size_t i = n - 1; i-- > 0;) x[i] = (dp[i] - c[i] * x[i + 1]) / pivot(i);
}

double trapezoid(const double* y, const double* x, std::size_t n, double* scratch) {
    if (n < 2) return 0.0;
    for (std::size_t i = 0; i + 1 < n; ++i) scratch[i] = (x[i + 1] - x[i]) * (y[i + 1] + y[i]) / 2.0;
    return np_sum(scratch, static_cast<std::ptrdiff_t>(n - 1));
}

Systems::Systems(std::size_t n) : a(n), b(n), c(n), d(n), bp_(n), dp_(n) {}

void Systems::moisture(const Cake& cake, const StepConditions& s, const std::vector<double>& C) {
    const std::size_t n = C.size();
    const double r = cake.D * cake.dt / (cake.dx * cake.dx);
    const double diagonal = 1 + 2 * r;
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = -r;
        b[i] = diagonal + cake.dt * s.kd[i];
        c[i] = -r;
        d[i] = C[i];
    }
    // Vial bottom: no flux.
    a[0] = 0.0;
    b[0] = 1 + r + cake.dt * s.kd[0];
    c[0] = -r;
    d[0] = C[0];
    // Open top: the moisture there is held at 0.
    a[n - 1] = 0.0;
    b[n - 1] = 1.0;
    c[n - 1] = 0.0;
    d[n - 1] = 0.0;
}

void Systems::heat(const Cake& cake, const StepConditions& s, const std::vector<double>& T,
                   const std::vector<double>& C_new) {
    const std::size_t n = T.size();
    const double r_t = cake.k * cake.dt / (cake.rho_cp * (cake.dx * cake.dx));
    const double scale = cake.source_scale * cake.dt;
    const double diagonal = 1 + 2 * r_t;
    for (std::size_t i = 0; i < n; ++i) {
        const double source = scale * s.kd[i] * C_new[i];
        a[i] = -r_t;
        b[i] = diagonal;
        c[i] = -r_t;
        d[i] = T[i] + source;
    }
    // Shelf contact through a mirror node (Robin condition).
    a[0] = 0.0;
    b[0] = 1 + 2 * r_t * (1 + s.biot);
    c[0] = -2 * r_t;
    d[0] = d[0] + 2 * r_t * s.biot * s.t_shelf;
    // Top surface: Robin condition over the last cell.
    a[n - 1] = -r_t;
    b[n - 1] = 1 + r_t * (1 + s.biot_top);
    c[n - 1] = 0.0;
    d[n - 1] = d[n - 1] + r_t * s.biot_top * s.t_shelf;
}

void Systems::solve(std::vector<double>& x) {
    tridiagonal_solve(a.data(), b.data(), c.data(), d.data(), x.data(), x.size(), bp_.data(), dp_.data());
}

}  // namespace pelorand::marsiblo
