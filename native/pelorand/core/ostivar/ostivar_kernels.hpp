// One-dimensional transient conduction: plain C++ pieces of the schemes (time
// grid, sparse rows, surface rules). Temperatures in °C, times in s, SI units.
// Sums run in the order SciPy's CSR product uses, so results match a NumPy
// evaluation of the same scheme to the last bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/checkpoint.hpp"

namespace pelorand::ostivar {

// Every kernel indexes only the arrays it is handed, after checking their
// sizes against each other: Python code run between two kernel calls may have
// replaced the grid the caller read them from.
[[noreturn]] void size_mismatch(const char* what, std::size_t got, std::int64_t nodes);
inline void require_nodes(std::size_t got, std::int64_t nodes, const char* what) {
    if (static_cast<std::int64_t>(got) != nodes) size_mismatch(what, got, nodes);
}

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
    // y = A·x for the whole matrix; x and y hold `size` values.
    void multiply(const double* x, double* y, std::size_t size) const {
        require_nodes(size, n, "profile");
        for (std::int64_t i = 0; i < n; ++i) y[i] = row_dot(i, x);
    }
};

// The three diagonals of a matrix whose interior rows hold exactly the
// columns i-1, i, i+1 in that order. multiply() then gives the same bits as
// Csr::multiply (same terms, same order) without the index indirection.
struct Banded3 {
    explicit Banded3(const Csr& a) {
        const std::int64_t n = a.n;
        if (n < 3) return;
        lo.resize(static_cast<std::size_t>(n));
        mid.resize(static_cast<std::size_t>(n));
        hi.resize(static_cast<std::size_t>(n));
        for (std::int64_t i = 1; i + 1 < n; ++i) {
            const std::int64_t p = a.indptr[i];
            if (a.indptr[i + 1] - p != 3 || a.indices[p] != i - 1 || a.indices[p + 1] != i || a.indices[p + 2] != i + 1) {
                return;
            }
            lo[i] = a.data[p];
            mid[i] = a.data[p + 1];
            hi[i] = a.data[p + 2];
        }
        ok = true;
    }
    void multiply(const Csr& a, const double* x, double* y, std::size_t size) const {
        const std::int64_t n = a.n;
        require_nodes(size, n, "profile");
        require_nodes(mid.size(), n, "band of the Laplacian");
        y[0] = a.row_dot(0, x);
        const double* l = lo.data();
        const double* m = mid.data();
        const double* h = hi.data();
        for (std::int64_t i = 1; i + 1 < n; ++i) y[i] = 0.0 + l[i] * x[i - 1] + m[i] * x[i] + h[i] * x[i + 1];
        y[n - 1] = a.row_dot(n - 1, x);
    }
    bool ok = false;
    std::vector<double> lo, mid, hi;
};

// Checks the structure read from a caller's matrix (lengths, monotone row
// pointers, column indices inside the matrix) so no product reads out of bounds.
void check_csr(const Csr& a);

// n_steps = ceil((tf - t0)/dt), dt_actual = (tf - t0)/n_steps, t = linspace.
// Rejects dt = 0 (ZeroDivision, as the quotient would), tf <= t0, dt < 0,
// a non-finite dt and non-finite step counts before anything is allocated.
struct TimeGrid {
    std::int64_t n_steps = 0;
    double dt = 0.0;
    std::vector<double> t;
};
TimeGrid make_time_grid(double t0, double tf, double dt);
// A step that is NaN or infinite cannot build a time grid.
void check_step(double dt);

// Forward-Euler update of the interior nodes 1..N-2 with one diffusivity:
// T_new[i] = T[i] + (dt·alpha)·(row i of A times T); T and T_new hold `size` values.
void explicit_interior(const Csr& a, const Banded3& band, const double* T, double* T_new, std::size_t size,
                       double dt, double alpha);

// First-order surface rules of the explicit scheme. Neumann q is the flux
// leaving the body (W/m², positive outward).
double surface_neumann(double t_inner, double q, double dr, double k_surface);
double surface_convection(double t_inner, double h, double t_inf, double dr, double k_surface);

// A surface rule whose inputs stay fixed for a whole run.
struct ExplicitSurface {
    enum class Kind { Dirichlet, Neumann, Convection } kind = Kind::Dirichlet;
    double value = 0.0;  // surface temperature, outward flux or h
    double t_inf = 0.0;  // convection only
    double dr = 0.0;
    double k = 0.0;
    double at(double t_inner) const;
};

// Centre and surface temperature of every time point, filled as the steps go.
struct History {
    double* center;
    double* surface;
    std::size_t rows;  // n_steps + 1
};

// All steps of the explicit scheme with constant properties and surface rule:
// interior update, centre = node 1, surface rule on the start-of-step profile.
// T holds the initial profile and receives the last one; checkpoint() is
// called once per step.
void explicit_steps(const Csr& a, const Banded3& band, double alpha, const ExplicitSurface& surface,
                    std::int64_t n_steps, double dt, std::vector<double>& T, const History& history,
                    Checkpoint& checkpoint);

}  // namespace pelorand::ostivar

namespace pelorand::ostivar {

// The implicit surface row on temperatures: T[N-1] + lower·T[N-2] = rhs
// (Dirichlet: lower = 0 and no T[N-2] entry).
struct SurfaceRow {
    bool has_lower = false;
    double lower = 0.0;
    double rhs = 0.0;
};
SurfaceRow dirichlet_row(double value);
SurfaceRow neumann_row(double q, double dr, double k_surface);
SurfaceRow convection_row(double h, double t_inf, double dr, double k_surface);

// Rows 0..N-2 of I + scale·(alpha·A) in sorted CSR form (duplicates summed);
// `surface` replaces row N-1 when given, else row N-1 is built like the others.
Csr identity_plus(const Csr& a, double alpha, double scale, const SurfaceRow* surface);

// Same rows with one factor per column: I + scale·A·diag(col) (enthalpy
// system); col holds one value per node.
Csr identity_plus_columns(const Csr& a, const std::vector<double>& col, double scale, const SurfaceRow* surface);

}  // namespace pelorand::ostivar

#include <memory>

namespace pelorand::ostivar {

// Sparse LU factorisation (Eigen's SparseLU) with a reusable solve.
class LuFactor {
public:
    explicit LuFactor(const Csr& a);  // a singular matrix raises RuntimeError
    ~LuFactor();
    LuFactor(LuFactor&&) noexcept;
    // x = A⁻¹·b; b and x hold `size` values.
    void solve(const double* b, double* x, std::size_t size) const;
    std::int64_t n() const { return n_; }

private:
    struct Impl;
    std::int64_t n_;
    std::unique_ptr<Impl> impl_;
};

// Temperatures whose curve values are H, searched within ±50 K of T_guess
// (the limit is applied where the root lies further away). `curve` maps an
// array of temperatures to enthalpies; H_guess is the curve at T_guess.
// `estimate`, when given, is the first point tried for each node (a
// linearised solution: one curve call settles every node where the curve is
// linear between T_guess and the root).
using Curve = void (*)(void* ctx, const std::vector<double>& T, std::vector<double>& H);
std::vector<double> invert_curve(const std::vector<double>& H, const std::vector<double>& T_guess,
                                 const std::vector<double>& H_guess, const std::vector<double>* estimate, Curve curve,
                                 void* ctx);

}  // namespace pelorand::ostivar
