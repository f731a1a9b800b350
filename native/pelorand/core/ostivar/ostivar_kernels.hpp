// One-dimensional transient conduction: plain C++ pieces of the schemes (time
// grid, sparse rows, surface rules). Temperatures in °C, times in s, SI units.
// Sums run in the order SciPy's CSR product uses, so results match a NumPy
// evaluation of the same scheme to the last bit.
#pragma once

#include <cstdint>
#include <vector>

namespace pelorand::ostivar {

// A square matrix in compressed-sparse-row form, entries kept in the order the
// caller stored them (duplicates and unsorted columns allowed, as in SciPy).
struct Csr {
    std::int64_t n = 0;
    std::vector<std::int64_t> indptr;
    std::vector<std::int64_t> indices;
    std::vector<double> data;

    // Row i times x, accumulated from 0.0 in storage order.
    double row_dot(std::int64_t i, const double* x) const {
        double sum = 0.0;
        for (std::int64_t p = indptr[i]; p < indptr[i + 1]; ++p) sum += data[p] * x[indices[p]];
        return sum;
    }
    // y = A·x for the whole matrix.
    void multiply(const double* x, double* y) const {
        for (std::int64_t i = 0; i < n; ++i) y[i] = row_dot(i, x);
    }
};

// Checks the structure read from a caller's matrix (lengths, monotone row
// pointers, column indices inside the matrix) so no product reads out of bounds.
void check_csr(const Csr& a);

// n_steps = ceil((tf - t0)/dt), dt_actual = (tf - t0)/n_steps, t = linspace.
// Rejects dt = 0 (ZeroDivision, as the quotient would), tf <= t0, dt < 0 and
// non-finite step counts before anything is allocated.
struct TimeGrid {
    std::int64_t n_steps = 0;
    double dt = 0.0;
    std::vector<double> t;
};
TimeGrid make_time_grid(double t0, double tf, double dt);

// Forward-Euler update of the interior nodes 1..N-2 with one diffusivity:
// T_new[i] = T[i] + (dt·alpha)·(row i of A times T).
void explicit_interior(const Csr& a, const double* T, double* T_new, double dt, double alpha);

// First-order surface rules of the explicit scheme. Neumann q is the flux
// leaving the body (W/m², positive outward).
double surface_neumann(double t_inner, double q, double dr, double k_surface);
double surface_convection(double t_inner, double h, double t_inf, double dr, double k_surface);

}  // namespace pelorand::ostivar
