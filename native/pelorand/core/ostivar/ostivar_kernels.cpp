#include "ostivar_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/errors.hpp"
#include "common/format.hpp"
#include "common/numpy_compat.hpp"

namespace pelorand::ostivar {

void size_mismatch(const char* what, std::size_t got, std::int64_t nodes) {
    fail(ErrorKind::Value, "the grid has " + std::to_string(nodes) + " nodes but the " + what + " has " +
                               std::to_string(got));
}

void check_csr(const Csr& a) {
    const auto nnz = static_cast<std::int64_t>(a.data.size());
    if (static_cast<std::int64_t>(a.indptr.size()) != a.n + 1 || static_cast<std::int64_t>(a.indices.size()) != nnz ||
        a.indptr.front() != 0 || a.indptr.back() != nnz) {
        fail(ErrorKind::Value, "sparse matrix has inconsistent CSR arrays (indptr, indices, data)");
    }
    for (std::int64_t i = 0; i < a.n; ++i) {
        if (a.indptr[i] > a.indptr[i + 1]) fail(ErrorKind::Value, "sparse matrix has decreasing row pointers");
    }
    for (std::int64_t c : a.indices) {
        if (c < 0 || c >= a.n) {
            fail(ErrorKind::Value, "sparse matrix has a column index outside 0.." + std::to_string(a.n - 1) +
                                       ", got " + std::to_string(c));
        }
    }
}

TimeGrid make_time_grid(double t0, double tf, double dt) {
    if (dt == 0.0) fail_division_by_zero(tf - t0, dt);
    if (!(tf > t0) && !std::isnan(tf) && !std::isnan(t0)) {
        fail(ErrorKind::Value, "t_span must have tf > t0, got (" + repr_double(t0) + ", " + repr_double(tf) + ")");
    }
    if (dt < 0.0) fail(ErrorKind::Value, "dt must be > 0, got " + repr_double(dt));
    check_step(dt);
    const double steps = std::ceil((tf - t0) / dt);
    // NaN and inf fail as int() would; a count that cannot be allocated fails
    // here rather than as an out-of-memory error halfway through.
    const long long n = int_from_double(steps);
    if (n > (1LL << 40)) {
        fail(ErrorKind::Value, "time grid needs too many steps: " + std::to_string(n) + " for dt = " + repr_double(dt));
    }
    TimeGrid g;
    g.n_steps = n;
    g.dt = (tf - t0) / static_cast<double>(n);
    g.t = np_linspace(t0, tf, static_cast<std::size_t>(n) + 1);
    return g;
}

void check_step(double dt) {
    if (!std::isfinite(dt)) fail(ErrorKind::Value, "dt must be a finite number > 0, got " + repr_double(dt));
}

void explicit_interior(const Csr& a, const Banded3& band, const double* T, double* T_new, std::size_t size,
                       double dt, double alpha) {
    require_nodes(size, a.n, "profile");
    const double rate = dt * alpha;
    if (band.ok) {
        require_nodes(band.mid.size(), a.n, "band of the Laplacian");
        const double* l = band.lo.data();
        const double* m = band.mid.data();
        const double* h = band.hi.data();
        for (std::int64_t i = 1; i + 1 < a.n; ++i) {
            T_new[i] = T[i] + rate * (0.0 + l[i] * T[i - 1] + m[i] * T[i] + h[i] * T[i + 1]);
        }
        return;
    }
    for (std::int64_t i = 1; i + 1 < a.n; ++i) T_new[i] = T[i] + rate * a.row_dot(i, T);
}

double surface_neumann(double t_inner, double q, double dr, double k_surface) {
    return t_inner - div_checked(q * dr, k_surface);
}

double surface_convection(double t_inner, double h, double t_inf, double dr, double k_surface) {
    const double coeff = div_checked(k_surface, dr);
    return div_checked(coeff * t_inner + h * t_inf, coeff + h);
}

double ExplicitSurface::at(double t_inner) const {
    switch (kind) {
        case Kind::Dirichlet: return value;
        case Kind::Neumann: return surface_neumann(t_inner, value, dr, k);
        case Kind::Convection: return surface_convection(t_inner, value, t_inf, dr, k);
    }
    return value;  // not reached
}

void explicit_steps(const Csr& a, const Banded3& band, double alpha, const ExplicitSurface& surface,
                    std::int64_t n_steps, double dt, std::vector<double>& T, const History& history,
                    Checkpoint& checkpoint) {
    const std::int64_t N = a.n;
    require_nodes(T.size(), N, "profile");
    if (history.rows != static_cast<std::size_t>(n_steps) + 1) fail(ErrorKind::Value, "history rows do not match the steps");
    std::vector<double> next(T.size());
    history.center[0] = T[0];
    history.surface[0] = T[N - 1];
    for (std::int64_t k = 0; k < n_steps; ++k) {
        std::copy(T.begin(), T.end(), next.begin());
        explicit_interior(a, band, T.data(), next.data(), next.size(), dt, alpha);
        next[0] = next[1];
        next[N - 1] = surface.at(T[N - 2]);
        T.swap(next);
        history.center[k + 1] = T[0];
        history.surface[k + 1] = T[N - 1];
        checkpoint();
    }
}

}  // namespace pelorand::ostivar

#include <map>

namespace pelorand::ostivar {

SurfaceRow dirichlet_row(double value) { return SurfaceRow{false, 0.0, value}; }

SurfaceRow neumann_row(double q, double dr, double k_surface) {
    return SurfaceRow{true, -1.0, div_checked(-q * dr, k_surface)};
}

SurfaceRow convection_row(double h, double t_inf, double dr, double k_surface) {
    const double coeff = div_checked(k_surface, dr);
    return SurfaceRow{true, -div_checked(coeff, coeff + h), div_checked(h * t_inf, coeff + h)};
}

Csr identity_plus_columns(const Csr& a, const std::vector<double>& col, double scale, const SurfaceRow* surface) {
    require_nodes(col.size(), a.n, "column factors");
    Csr out;
    out.n = a.n;
    out.indptr.push_back(0);
    const std::int64_t last = a.n - 1;
    for (std::int64_t i = 0; i < a.n; ++i) {
        std::map<std::int64_t, double> row;
        if (surface && i == last) {
            if (surface->has_lower) row[i - 1] = surface->lower;
            row[i] = 1.0;
        } else {
            for (std::int64_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
                row[a.indices[p]] += scale * (col[a.indices[p]] * a.data[p]);
            }
            row[i] += 1.0;
        }
        for (const auto& [c, v] : row) {
            out.indices.push_back(c);
            out.data.push_back(v);
        }
        out.indptr.push_back(static_cast<std::int64_t>(out.data.size()));
    }
    return out;
}

Csr identity_plus(const Csr& a, double alpha, double scale, const SurfaceRow* surface) {
    return identity_plus_columns(a, std::vector<double>(static_cast<std::size_t>(a.n), alpha), scale, surface);
}

}  // namespace pelorand::ostivar
