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

void LuFactor::solve(const double* b, double* x, std::size_t size) const {
    require_nodes(size, n_, "right-hand side");
    if (impl_->band) {
        impl_->band->solve(b, x);
        return;
    }
    Eigen::Map<const Eigen::VectorXd> rhs(b, n_);
    Eigen::Map<Eigen::VectorXd>(x, n_) = impl_->lu.solve(rhs);
}

// Per node, a bracketed root search on [T_guess, T_guess ± 50 K], one curve
// call per round for all unfinished nodes. The first trial is the estimate
// (else the limit); a trial on the near side of the root moves the start of
// the search there and the limit is tried next, and a root beyond the limit
// leaves the node at the limit. Once bracketed, Illinois false position with
// a bisection whenever three rounds fail to halve the bracket, so every node
// converges. A node is done when the curve reproduces H to the rounding of
// its values, or when the bracket is a few ulps wide. The curve always
// receives a whole profile (finished nodes at their current temperature): a
// caller's curve may hold one property per node.
std::vector<double> invert_curve(const std::vector<double>& H, const std::vector<double>& T_guess,
                                 const std::vector<double>& H_guess, const std::vector<double>* estimate, Curve curve,
                                 void* ctx) {
    constexpr double kLimit = 50.0;
    constexpr double kSame = 1e-10;  // J/kg: the node keeps its temperature
    constexpr double kEps = std::numeric_limits<double>::epsilon();
    const std::size_t n = H.size();
    require_nodes(T_guess.size(), static_cast<std::int64_t>(n), "temperature guess");
    require_nodes(H_guess.size(), static_cast<std::int64_t>(n), "curve values");
    if (estimate) require_nodes(estimate->size(), static_cast<std::int64_t>(n), "temperature estimate");

    struct Node {
        std::size_t i = 0;
        double a = 0.0, fa = 0.0;  // where the search stands (f = curve - H), on the near side of the root
        double b = 0.0, fb = 0.0;  // far end, once bracketed
        double limit = 0.0;        // T_guess ± 50 K toward the root
        double next = 0.0;         // next trial while not bracketed
        double tol_h = 0.0;        // |f| this small is the curve's own rounding
        double width = 0.0;
        int side = 0, rounds = 0;
        bool bracketed = false;
    };
    std::vector<double> T(T_guess);
    std::vector<Node> open;
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(H[i])) {
            // a NaN enthalpy would otherwise pass as "unchanged" and keep T_guess
            fail(ErrorKind::Value, "H must be finite, got " + repr_double(H[i]) + " at node " + std::to_string(i));
        }
        const double d = H[i] - H_guess[i];
        if (std::fabs(d) <= kSame) continue;
        Node node;
        node.i = i;
        node.a = T_guess[i];
        node.fa = -d;
        node.limit = T_guess[i] + (d > 0 ? kLimit : -kLimit);
        node.next = node.limit;
        if (estimate) {
            const double x = (*estimate)[i];
            if (d > 0 ? (x > node.a && x < node.limit) : (x < node.a && x > node.limit)) node.next = x;
        }
        node.tol_h = std::fmax(kSame, 4 * kEps * (std::fabs(H[i]) + std::fabs(H_guess[i])));
        open.push_back(node);
    }

    std::vector<double> trial, profile, value;
    for (int round = 0; round < 300 && !open.empty(); ++round) {
        trial.resize(open.size());
        for (std::size_t j = 0; j < open.size(); ++j) {
            Node& nd = open[j];
            if (!nd.bracketed) {
                trial[j] = nd.next;
                continue;
            }
            double x = (nd.a * nd.fb - nd.b * nd.fa) / (nd.fb - nd.fa);
            const bool check = nd.rounds % 3 == 2;
            const bool halve = check && std::fabs(nd.b - nd.a) > 0.5 * nd.width;
            if (halve || !(x > std::fmin(nd.a, nd.b) && x < std::fmax(nd.a, nd.b))) x = 0.5 * (nd.a + nd.b);
            if (check) nd.width = std::fabs(nd.b - nd.a);
            ++nd.rounds;
            trial[j] = x;
        }
        profile = T;
        for (std::size_t j = 0; j < open.size(); ++j) profile[open[j].i] = trial[j];
        curve(ctx, profile, value);
        require_nodes(value.size(), static_cast<std::int64_t>(n), "curve values");

        std::size_t keep = 0;
        for (std::size_t j = 0; j < open.size(); ++j) {
            Node nd = open[j];
            const double x = trial[j];
            const double fx = value[nd.i] - H[nd.i];
            T[nd.i] = x;
            if (fx == 0.0 || std::fabs(fx) <= nd.tol_h || std::isnan(fx)) continue;
            if (!nd.bracketed) {
                if ((fx > 0) == (nd.fa > 0)) {
                    if (x == nd.limit) continue;  // the root lies beyond the limit
                    nd.a = x;
                    nd.fa = fx;
                    nd.next = nd.limit;
                } else {
                    nd.b = x;
                    nd.fb = fx;
                    nd.bracketed = true;
                    nd.width = std::fabs(nd.b - nd.a);
                }
            } else {
                if ((fx > 0) == (nd.fa > 0)) {
                    nd.a = x;
                    nd.fa = fx;
                    if (nd.side == -1) nd.fb *= 0.5;
                    nd.side = -1;
                } else {
                    nd.b = x;
                    nd.fb = fx;
                    if (nd.side == 1) nd.fa *= 0.5;
                    nd.side = 1;
                }
                const double tol = 4 * kEps * std::fmax(1.0, std::fabs(x));
                if (std::fabs(nd.b - nd.a) <= tol) continue;
            }
            open[keep++] = nd;
        }
        open.resize(keep);
    }
    return T;
}

}  // namespace pelorand::ostivar
