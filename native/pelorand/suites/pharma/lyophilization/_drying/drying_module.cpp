// pelorand.suites.pharma.lyophilization._drying: the compiled core of the
// primary-drying model in pelorand.suites.pharma.lyophilization.models (which
// reads the input model and builds the result): the front-tracking run and
// the property copies it uses, exposed so they can be checked against the
// package's services.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <tuple>
#include <vector>

#include "common/arrays.hpp"
#include "common/interrupt.hpp"
#include "common/module.hpp"
#include "common/pyhelpers.hpp"
#include "drying_kernels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace dr = pelorand::drying;

namespace {

using Triple = std::tuple<double, double, double>;

nb::tuple primary_drying(std::vector<double> shelf_times, std::vector<double> shelf_values,
                         std::vector<double> pressure_times, std::vector<double> pressure_values, double horizon,
                         double dt_max, long long n_nodes, double vial_area, double product_area,
                         double frozen_height, double ice_density, std::optional<Triple> kv_coefficients,
                         double h_shelf, std::optional<Triple> product_resistance, double pore_radius,
                         double porosity, double tortuosity, double collapse_temperature,
                         double meltback_temperature, double n_vials, double condenser_capacity,
                         double duct_diameter) {
    dr::Setup s;
    s.shelf = {std::move(shelf_times), std::move(shelf_values)};
    s.pressure = {std::move(pressure_times), std::move(pressure_values)};
    s.horizon = horizon;
    s.dt_max = dt_max;
    s.n_nodes = n_nodes;
    s.vial_area = vial_area;
    s.product_area = product_area;
    s.frozen_height = frozen_height;
    s.ice_density = ice_density;
    if (kv_coefficients) {
        s.kv_given = true;
        std::tie(s.kc, s.kp, s.kd) = *kv_coefficients;
    }
    s.h_shelf = h_shelf;
    if (product_resistance) {
        s.rp_given = true;
        std::tie(s.r0, s.a1, s.a2) = *product_resistance;
    }
    s.pore_radius = pore_radius;
    s.porosity = porosity;
    s.tortuosity = tortuosity;
    s.collapse_temperature = collapse_temperature;
    s.meltback_temperature = meltback_temperature;
    s.n_vials = n_vials;
    s.condenser_capacity = condenser_capacity;
    s.duct_diameter = duct_diameter;

    dr::Run run;
    {
        ReleasedGil gil;
        run = dr::simulate(s, gil);
    }
    nb::tuple counts = nb::make_tuple(run.counts[0], run.counts[1], run.counts[2], run.counts[3]);
    return nb::make_tuple(to_numpy(std::move(run.time), false), to_numpy(std::move(run.X_front), false),
                          to_numpy(std::move(run.pressure), false), to_numpy(std::move(run.T_front), false),
                          to_numpy(std::move(run.T_bottom), false), to_numpy(std::move(run.rate), false), run.end_time,
                          run.finished, counts, run.n_steps);
}

}  // namespace

PELORAND_MODULE(_drying, m) {
    install_error_translator();
    m.attr("K_ICE") = dr::kIceConductivity;
    m.attr("SUBLIMATION_HEAT") = dr::kSublimationHeat;
    m.attr("ICE_DENSITY") = dr::kIceDensity;
    m.attr("WATER_DENSITY") = dr::kWaterDensity;
    m.attr("VAPOUR_GAMMA") = dr::kVapourGamma;
    m.attr("MAX_STEPS") = dr::kMaxSteps;
    m.attr("MAX_NODES") = dr::kMaxNodes;

    m.def("primary_drying", &primary_drying, "shelf_times"_a, "shelf_values"_a, "pressure_times"_a,
          "pressure_values"_a, "horizon"_a, "dt_max"_a, "n_nodes"_a, "vial_area"_a, "product_area"_a,
          "frozen_height"_a, "ice_density"_a, "kv_coefficients"_a.none(), "h_shelf"_a, "product_resistance"_a.none(),
          "pore_radius"_a, "porosity"_a, "tortuosity"_a, "collapse_temperature"_a, "meltback_temperature"_a,
          "n_vials"_a, "condenser_capacity"_a, "duct_diameter"_a,
          "One primary-drying run (SI units, profile times in s): (time, X_front, chamber pressure, T_front, "
          "T_bottom, sublimation rate, end time, finished, counts (collapse, meltback, condenser_overload, "
          "choked_flow), steps).");
    m.def("ice_pressure", &dr::ice_pressure, "T"_a, "Sublimation pressure of ice at T °C, Pa.");
    m.def("ice_temperature", &dr::ice_temperature, "p"_a, "Temperature (°C) at which ice has the vapour pressure p (Pa).");
    m.def("vapour_permeability", &dr::vapour_permeability, "pore_radius"_a, "porosity"_a, "tortuosity"_a, "T"_a,
          "P"_a, "p_w"_a, "Effective vapour permeability of the dried layer, m²/s.");
    m.def("vial_kv", &dr::vial_kv, "P"_a, "T_shelf"_a, "T_bottom"_a,
          "Kv(P) of the default tubing vial in nitrogen, W/(m²·K).");
    m.def("choked_flow_limit", &dr::choked_flow_limit, "duct_diameter"_a, "P"_a, "T_vapour"_a,
          "Largest vapour mass flow through the duct at chamber pressure P (Pa), kg/s.");
}
