#include "wall_kernels.hpp"

#include <cmath>

#include "common/format.hpp"
#include "common/pyarith.hpp"

namespace pelorand::wall {

namespace {
constexpr double kPi = 3.141592653589793;  // math.pi

// ln(r_next / r) / (2π·k) with Python's errors (r = 0 or k = 0 divide by
// zero, a non-positive ratio is outside log's domain).
double shell_resistance(double r, double r_next, double k) {
    return div_checked(log_checked(div_checked(r_next, r)), 2.0 * kPi * k);
}
}  // namespace

double inner_combined_h(double t_gas_c, double emissivity, double sigma, double h_conv) {
    return emissivity * sigma * pow_checked(t_gas_c + 273.15, 3.0) + h_conv;
}

double flat_resistance(const std::vector<Layer>& layers) {
    std::vector<double> terms;
    terms.reserve(layers.size());
    for (const Layer& l : layers) terms.push_back(div_checked(l.thickness, l.k));
    return builtin_sum(terms);
}

double cyl_resistance(const std::vector<Layer>& layers, double r_inner) {
    std::vector<double> terms;
    terms.reserve(layers.size());
    double r = r_inner;
    for (const Layer& l : layers) {
        const double r_next = r + l.thickness;
        terms.push_back(shell_resistance(r, r_next, l.k));
        r = r_next;
    }
    return builtin_sum(terms);
}

double total_thickness(const std::vector<double>& thicknesses) { return builtin_sum(thicknesses); }

std::vector<double> flat_profile(const std::vector<Layer>& layers, double t_surf_inner, double q) {
    std::vector<double> out;
    out.reserve(layers.size() + 1);
    double t = t_surf_inner;
    out.push_back(t);
    for (const Layer& l : layers) {
        t -= div_checked(q * l.thickness, l.k);
        out.push_back(t);
    }
    return out;
}

std::vector<double> cyl_profile(const std::vector<Layer>& layers, double r_inner, double t_surf_inner,
                                double q_per_m) {
    std::vector<double> out;
    out.reserve(layers.size() + 1);
    double t = t_surf_inner;
    double r = r_inner;
    out.push_back(t);
    for (const Layer& l : layers) {
        const double r_next = r + l.thickness;
        t -= div_checked(q_per_m * log_checked(div_checked(r_next, r)), 2.0 * kPi * l.k);
        out.push_back(t);
        r = r_next;
    }
    return out;
}

Solution flat_solution(double t_gas, double t_amb, double h_i, double r_cond, double h_o) {
    const double r_inner = div_checked(1.0, h_i);  // summed left to right, the inner film first
    const double r_total = r_inner + r_cond + div_checked(1.0, h_o);
    const double q = div_checked(t_gas - t_amb, r_total);
    const double t_si = t_gas - div_checked(q, h_i);
    const double t_so = t_amb + div_checked(q, h_o);
    return {q, t_si, t_so};
}

Solution cyl_solution(double t_gas, double t_amb, double h_i, double r_cond, double h_o, double r_in, double r_out) {
    const double r_inner = div_checked(1.0, h_i * 2.0 * kPi * r_in);
    const double r_total = r_inner + r_cond + div_checked(1.0, h_o * 2.0 * kPi * r_out);
    const double q = div_checked(t_gas - t_amb, r_total);
    const double t_so = t_amb + div_checked(q, 2.0 * h_o * kPi * r_out);
    const double t_si = t_gas - div_checked(q, h_i * 2.0 * kPi * r_in);
    return {q, t_si, t_so};
}

double cyl_outer_flux(double q_per_m, double r_out, double length) {
    const double area = 2.0 * kPi * r_out * length;
    return (q_per_m * length) / py_max2(area, 1e-12);
}

}  // namespace pelorand::wall
