// Secondary drying of one cake resolved along its height: bound water
// desorbing at an Arrhenius rate and diffusing to the open top, heat
// conduction with the desorption heat, shelf contact at the bottom and
// exchange with the shelf temperature at the top. Backward Euler in time,
// central differences in space, one Thomas solve per balance and step.
// Plain C++; moisture in kg/kg, temperatures in °C, times in s.
#pragma once

#include <cstddef>
#include <vector>

namespace pelorand::marsiblo {

// Solves a_i·x_{i-1} + b_i·x_i + c_i·x_{i+1} = d_i (a_0 and c_{n-1} unused)
// without pivoting, on copies of b and d (bp, dp: n values of scratch).
// Raises ZeroDivision at a zero pivot (the drying systems are strictly
// diagonally dominant and never have one).
void tridiagonal_solve(const double* a, const double* b, const double* c, const double* d, double* x,
                       std::size_t n, double* bp, double* dp);

// NumPy's trapezoid(y, x): (x[i+1]-x[i])·(y[i+1]+y[i])/2 summed pairwise.
double trapezoid(const double* y, const double* x, std::size_t n, double* scratch);

struct Cake {
    double D;             // bound-water diffusivity, m²/s
    double k;             // conductivity, W/(m·K)
    double rho_cp;        // volumetric heat capacity, J/(m³·K)
    double source_scale;  // desorption heat / rho_cp
    double dx, dt;
};

// Boundary and rate data of one step, from the input at that step.
struct StepConditions {
    const double* kd;  // desorption rate constant of every node, 1/s
    double t_shelf;    // shelf (and top ambient) temperature, °C
    double biot, biot_top;
};

// The two linear systems of one step, assembled in the drying model's order
// of operations (so results match a NumPy evaluation to the last bit).
class Systems {
public:
    explicit Systems(std::size_t n);
    // Moisture rows from C (the moisture at the start of the step).
    void moisture(const Cake& cake, const StepConditions& s, const std::vector<double>& C);
    // Heat rows from T and the new, unclipped moisture.
    void heat(const Cake& cake, const StepConditions& s, const std::vector<double>& T,
              const std::vector<double>& C_new);
    void solve(std::vector<double>& x);
    std::vector<double> a, b, c, d;

private:
    std::vector<double> bp_, dp_;
};

}  // namespace pelorand::marsiblo
