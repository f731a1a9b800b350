// Direct sparse solves and the enthalpy-to-temperature search.
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "common/errors.hpp"
#include "common/format.hpp"
#include "ostivar_kernels.hpp"

namespace pelorand::ostivar {

// The 1D grids give tridiagonal systems; for those a banded LU with partial
// pivoting (the classic gttrf/gttrs scheme) solves in a few N flops, far
// below a general sparse solve's overhead. Other patterns use Eigen's SparseLU.
struct Tridiagonal {
    std::vector<double> dl, d, du, du2;
    // Back substitution multiplies by these: 1/d, du/d, du2/d.
    std::vector<double> inv_d, du_scaled, du2_scaled;
    std::vector<std::int64_t> ipiv;

    static bool fits(const Csr& a) {
        for (std::int64_t i = 0; i < a.n; ++i) {
            for (std::int64_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
                const std::int64_t j = a.indices[p];
                if (j < i - 1 || j > i + 1) return false;
            }
        }
        return true;
    }

    explicit Tridiagonal(const Csr& a) {
        const std::int64_t n = a.n;
        dl.assign(static_cast<std::size_t>(n > 1 ? n - 1 : 0), 0.0);
        du.assign(dl.size(), 0.0);
        d.assign(static_cast<std::size_t>(n), 0.0);
        du2.assign(static_cast<std::size_t>(n > 2 ? n - 2 : 0), 0.0);
        ipiv.assign(static_cast<std::size_t>(n), 0);
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
                const std::int64_t j = a.indices[p];
                if (j == i) d[i] += a.data[p];
                else if (j == i - 1) dl[j] += a.data[p];
                else du[i] += a.data[p];
            }
        }
        for (std::int64_t i = 0; i + 1 < n; ++i) {
            ipiv[i] = i;
            if (std::fabs(d[i]) >= std::fabs(dl[i])) {
                if (d[i] != 0.0) {
                    const double fact = dl[i] / d[i];
                    dl[i] = fact;
                    d[i + 1] -= fact * du[i];
                }
            } else {  // swap rows i and i+1
                const double fact = d[i] / dl[i];
                d[i] = dl[i];
                dl[i] = fact;
                const double temp = du[i];
                du[i] = d[i + 1];
                d[i + 1] = temp - fact * d[i + 1];
                if (i + 2 < n) {
                    du2[i] = du[i + 1];
                    du[i + 1] = -fact * du[i + 1];
                }
                ipiv[i] = i + 1;
            }
        }
        inv_d.resize(d.size());
        for (std::int64_t i = 0; i < n; ++i) {
            if (d[i] == 0.0 || !std::isfinite(d[i])) fail(ErrorKind::Runtime, "Factor is exactly singular");
            inv_d[i] = 1.0 / d[i];
        }
        du_scaled.resize(du.size());
        for (std::size_t i = 0; i < du.size(); ++i) du_scaled[i] = du[i] * inv_d[i];
        du2_scaled.resize(du2.size());
        for (std::size_t i = 0; i < du2.size(); ++i) du2_scaled[i] = du2[i] * inv_d[i];
    }

    void solve(const double* b, double* x) const;
};

// a - b·c, rounded twice or once (fused multiply-add).
struct TwoRoundings {
    static double mul_sub(double a, double b, double c) { return a - b * c; }
};
struct FusedMultiplyAdd {
    static double mul_sub(double a, double b, double c) { return std::fma(-b, c, a); }
};

// Both sweeps carry the neighbouring unknowns in registers: a tridiagonal
// solve is bound by the latency of its two recurrences, one multiply-subtract
// per unknown each, which a fused multiply-add halves.
template <class Op>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void tridiagonal_solve(const Tridiagonal& t, const double* b, double* x) {
    const std::int64_t n = static_cast<std::int64_t>(t.d.size());
    const double* l = t.dl.data();
    const std::int64_t* piv = t.ipiv.data();
    double cur = b[0];
    for (std::int64_t i = 0; i + 1 < n; ++i) {
        const double nxt = b[i + 1];
        if (piv[i] == i) {
            x[i] = cur;
            cur = Op::mul_sub(nxt, l[i], cur);
        } else {
            x[i] = nxt;
            cur = Op::mul_sub(cur, l[i], nxt);
        }
    }
    x[n - 1] = cur;
    const double* inv = t.inv_d.data();
    const double* e = t.du_scaled.data();
    const double* f = t.du2_scaled.data();
    double x1 = x[n - 1] * inv[n - 1];
    x[n - 1] = x1;
    if (n == 1) return;
    double x0 = Op::mul_sub(x[n - 2] * inv[n - 2], e[n - 2], x1);
    x[n - 2] = x0;
    for (std::int64_t i = n - 3; i >= 0; --i) {
        const double partial = Op::mul_sub(x[i] * inv[i], f[i], x1);
        const double xi = Op::mul_sub(partial, e[i], x0);
        x[i] = xi;
        x1 = x0;
        x0 = xi;
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// x86-64 has FMA only from Haswell on: compiled for it, used when present.
__attribute__((target("fma"))) void tridiagonal_solve_fma(const Tridiagonal& t, const double* b, double* x) {
    tridiagonal_solve<FusedMultiplyAdd>(t, b, x);
}
bool cpu_has_fma() {
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}
#endif

void Tridiagonal::solve(const double* b, double* x) const {
#if defined(__GNUC__) && defined(__x86_64__)
    if (cpu_has_fma()) {
        tridiagonal_solve_fma(*this, b, x);
        return;
    }
#elif defined(__GNUC__) && defined(__aarch64__)
    tridiagonal_solve<FusedMultiplyAdd>(*this, b, x);  // FMA is part of the base ISA
    return;
#endif
    tridiagonal_solve<TwoRoundings>(*this, b, x);
}

struct LuFactor::Impl {
    std::unique_ptr<Tridiagonal> band;
    Eigen::SparseLU<Eigen::SparseMatrix<double>, Eigen::COLAMDOrdering<int>> lu;
};

LuFactor::LuFactor(const Csr& a) : n_(a.n), impl_(std::make_unique<Impl>()) {
    if (a.n > 0 && Tridiagonal::fits(a)) {
        impl_->band = std::make_unique<Tridiagonal>(a);
        return;
    }
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(a.data.size());
    for (std::int64_t i = 0; i < a.n; ++i) {
        for (std::int64_t p = a.indptr[i]; p < a.indptr[i + 1]; ++p) {
            entries.emplace_back(static_cast<int>(i), static_cast<int>(a.indices[p]), a.data[p]);
        }
    }
    Eigen::SparseMatrix<double> m(static_cast<int>(a.n), static_cast<int>(a.n));
    m.setFromTriplets(entries.begin(), entries.end());
    impl_->lu.compute(m);
    if (impl_->lu.info() != Eigen::Success) fail(ErrorKind::Runtime, "Factor is exactly singular");
}

LuFactor::~LuFactor() = default;
LuFactor::LuFactor(LuFactor&&) noexcept = default;

void LuFactor::solve(const double* b, double* x) const {
    if (impl_->band) {
        impl_->band->solve(b, x);
        return;
    }
    Eigen::Map<const Eigen::VectorXd> rhs(b, n_);
    Eigen::Map<Eigen::VectorXd>(x, n_) = impl_->lu.solve(rhs);
}

// Illinois false position on the bracket [T_guess, T_guess ± 50 K], one
// curve call per round for all unfinished nodes; a round that fails to halve
// a node's bracket is followed by a bisection, so every node converges.
// The curve always receives a whole profile (finished nodes at their current
// temperature): a caller's curve may hold one property per node.
std::vector<double> invert_curve(const std::vector<double>& H, const std::vector<double>& T_guess,
                                 const std::vector<double>& H_guess, Curve curve, void* ctx) {
    constexpr double kLimit = 50.0;
    constexpr double kSame = 1e-10;  // J/kg: the node keeps its temperature
    const std::size_t n = H.size();
    std::vector<double> T(T_guess);
    std::vector<std::size_t> open;
    std::vector<double> a, fa, b, fb;
    std::vector<double> trial, value, profile, profile_value;
    // value[j] = curve at points[j] for node open[j], from one whole-profile call.
    auto evaluate = [&](const std::vector<double>& points) {
        profile = T;
        for (std::size_t j = 0; j < open.size(); ++j) profile[open[j]] = points[j];
        curve(ctx, profile, profile_value);
        value.resize(open.size());
        for (std::size_t j = 0; j < open.size(); ++j) value[j] = profile_value[open[j]];
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(H[i])) {
            // a NaN enthalpy would otherwise pass as "unchanged" and keep T_guess
            fail(ErrorKind::Value, "H must be finite, got " + repr_double(H[i]) + " at node " + std::to_string(i));
        }
        const double d = H[i] - H_guess[i];
        if (std::fabs(d) <= kSame) continue;
        open.push_back(i);
        a.push_back(T_guess[i]);
        fa.push_back(-d);
        b.push_back(T_guess[i] + (d > 0 ? kLimit : -kLimit));
    }
    if (open.empty()) return T;
    evaluate(b);
    fb.resize(open.size());
    std::vector<std::size_t> still;
    std::vector<double> a2, fa2, b2, fb2;
    for (std::size_t j = 0; j < open.size(); ++j) {
        fb[j] = value[j] - H[open[j]];
        // Root beyond the limit (or a curve that does not reach H): clamp.
        if (fb[j] == 0.0 || (fb[j] > 0) == (fa[j] > 0)) {
            T[open[j]] = b[j];
            continue;
        }
        still.push_back(open[j]);
        a2.push_back(a[j]);
        fa2.push_back(fa[j]);
        b2.push_back(b[j]);
        fb2.push_back(fb[j]);
    }
    open.swap(still);
    a.swap(a2);
    fa.swap(fa2);
    b.swap(b2);
    fb.swap(fb2);
    std::vector<int> side(open.size(), 0);
    std::vector<double> width(open.size());
    for (std::size_t j = 0; j < open.size(); ++j) width[j] = std::fabs(b[j] - a[j]);
    for (int round = 0; round < 200 && !open.empty(); ++round) {
        trial.resize(open.size());
        for (std::size_t j = 0; j < open.size(); ++j) {
            double x = (a[j] * fb[j] - b[j] * fa[j]) / (fb[j] - fa[j]);
            const bool halve = round % 3 == 2 && std::fabs(b[j] - a[j]) > 0.5 * width[j];
            if (halve || !(x > std::fmin(a[j], b[j]) && x < std::fmax(a[j], b[j]))) x = 0.5 * (a[j] + b[j]);
            if (round % 3 == 2) width[j] = std::fabs(b[j] - a[j]);
            trial[j] = x;
        }
        evaluate(trial);
        std::size_t keep = 0;
        for (std::size_t j = 0; j < open.size(); ++j) {
            const double x = trial[j];
            const double fx = value[j] - H[open[j]];
            if ((fx > 0) == (fa[j] > 0)) {
                a[j] = x;
                fa[j] = fx;
                if (side[j] == -1) fb[j] *= 0.5;
                side[j] = -1;
            } else {
                b[j] = x;
                fb[j] = fx;
                if (side[j] == 1) fa[j] *= 0.5;
                side[j] = 1;
            }
            const double tol = 4 * std::numeric_limits<double>::epsilon() * std::fmax(1.0, std::fabs(x));
            if (fx == 0.0 || std::fabs(b[j] - a[j]) <= tol || std::isnan(fx)) {
                T[open[j]] = x;
                continue;
            }
            T[open[j]] = x;
            open[keep] = open[j];
            a[keep] = a[j];
            fa[keep] = fa[j];
            b[keep] = b[j];
            fb[keep] = fb[j];
            side[keep] = side[j];
            width[keep] = width[j];
            ++keep;
        }
        open.resize(keep);
        a.resize(keep);
        fa.resize(keep);
        b.resize(keep);
        fb.resize(keep);
        side.resize(keep);
        width.resize(keep);
    }
    return T;
}

}  // namespace pelorand::ostivar
