// The HVAC plant model of pelorand.core.hvac_system in plain C++: the COP of
// an electrically driven plant at a part-load fraction and an outdoor
// temperature (Carnot-ratio temperature factor, cycling loss), with the
// service's argument checks. The service runs it behind HVACSystemModel; a
// compiled caller that finds the service's own model (plain_plant) runs it
// directly with the model's parameters.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "common/errors.hpp"
#include "common/finite.hpp"
#include "common/format.hpp"
#include "common/pyarith.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"

namespace pelorand {
namespace plant {
namespace nb = nanobind;

constexpr double kKelvin = 273.15;
// The service's CHANGEOVER_C and MIN_LIFT_K as it defines them; the model
// reads the module's attributes at each call, as a Python module's code
// reads its globals (the rated Carnot ratios keep the value defined here).
constexpr double kChangeoverC = 18.0;         // outdoor temperature below which the plant heats, °C
constexpr double kMinLiftK = 15.0;            // smallest refrigerant temperature lift in the Carnot ratio, K
constexpr double kDefaultCyclingLoss = 0.25;  // default degradation coefficient Cd of air-to-air units
// cooling: evaporating temperature and condenser approach; rating at 35 °C outdoor
constexpr double kEvapCoolC = 2.0;
constexpr double kCondApproachK = 10.0;
constexpr double kRatingCoolC = 35.0;
// heating: condensing temperature and evaporator approach; rating at 7 °C outdoor
constexpr double kCondHeatC = 50.0;
constexpr double kEvapApproachK = 8.0;
constexpr double kRatingHeatC = 7.0;

// The formulas are templates over the number type of the model's
// parameters: double for plain float attributes (what the compiled callers
// run), PyNum for anything else a user set on a model, evaluated operation by
// operation as Python would (an int, a NumPy scalar, a value that cannot take
// part at all). Either way a division by zero is Python's ZeroDivisionError.

template <class N>
N carnot_cooling(const N& t_sink_c, const N& min_lift) {
    const double t_evap = kEvapCoolC + kKelvin;
    const N lift = py_max2(N(t_sink_c + kCondApproachK + kKelvin - t_evap), min_lift);
    return divide(N(t_evap), lift);
}

template <class N>
N carnot_heating(const N& t_source_c, const N& min_lift) {
    const double t_cond = kCondHeatC + kKelvin;
    const N lift = py_max2(N(t_cond - (t_source_c - kEvapApproachK + kKelvin)), min_lift);
    return divide(N(t_cond), lift);
}

// COP at outdoor temperature t (°C, finite) relative to the rated COP; the
// machine sees t + correction. changeover, min_lift: CHANGEOVER_C and
// MIN_LIFT_K as the service module holds them.
template <class N>
N temperature_factor(double t, const N& correction, const N& changeover, const N& min_lift) {
    const N t_machine = N(t) + correction;
    if (N(t) < changeover) {
        return divide(carnot_heating(t_machine, min_lift), N(carnot_heating(kRatingHeatC, kMinLiftK)));
    }
    return divide(carnot_cooling(t_machine, min_lift), N(carnot_cooling(kRatingCoolC, kMinLiftK)));
}

// The ratio at which the plant runs at part-load fraction f (>= 0): above 1
// it runs at full capacity; variable-capacity plant (with a minimum capacity
// ratio) modulates without loss down to its minimum and cycles below it.
template <class N>
N capacity_ratio(double f, const std::optional<N>& min_ratio) {
    const double ratio = py_min2(f, 1.0);
    if (!min_ratio) return N(ratio);
    return N(ratio) >= *min_ratio ? N(1.0) : divide(N(ratio), *min_ratio);
}

// The cycling loss at that ratio.
template <class N>
N cycling_factor(const N& ratio, const N& cycling_loss) {
    return N(1.0) - cycling_loss * (N(1.0) - ratio);
}

// The share of full-load power drawn at part-load ratio `ratio` in [0, 1].
template <class N>
N part_load_factor(double ratio, const N& cycling_loss) {
    return divide(N(ratio), N(1.0) - cycling_loss * (N(1.0) - ratio));
}

// The operating point's checks, with the service's messages.
inline double checked_t_out(double t) { return finite_got("t_out", t); }
inline double checked_fraction(double f) {
    finite_got("fraction", f);
    if (f < 0.0) fail(ErrorKind::Value, "fraction must be >= 0, got " + repr_double(f));
    return f;
}

// A model's parameters (the attributes of an HVACSystemModel) and the
// service's constants it reads.
struct Plant {
    double rated_cop;
    double temp_correction_k;
    double cycling_loss_coefficient;
    std::optional<double> min_capacity_ratio;  // none: fixed capacity
    double changeover_c = kChangeoverC, min_lift_k = kMinLiftK;
};

// system_efficiency(fraction, t_out) of a model with these parameters.
inline double efficiency(const Plant& p, double fraction, double t_out) {
    const double tf = temperature_factor(checked_t_out(t_out), p.temp_correction_k, p.changeover_c, p.min_lift_k);
    const double scaled = p.rated_cop * tf;
    const double ratio = capacity_ratio(checked_fraction(fraction), p.min_capacity_ratio);
    return scaled * cycling_factor(ratio, p.cycling_loss_coefficient);
}

// ------------------------------------------- the service's own model object

constexpr const char* kServiceModule = "pelorand.core.hvac_system";

namespace detail {
// getattr(obj, name) as an exact float, or nothing (missing or another type).
inline std::optional<double> float_attr(nb::handle obj, const char* name) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), interned(name).ptr());
    if (!v) {
        PyErr_Clear();
        return std::nullopt;
    }
    nb::object value = nb::steal(v);
    if (!PyFloat_CheckExact(value.ptr())) return std::nullopt;
    return PyFloat_AS_DOUBLE(value.ptr());
}
}  // namespace detail

// The parameters of `system` when it is an instance of the service's own
// HVACSystemModel (not a subclass) whose efficiency is the service's own
// code (no operation replaced on the instance) and whose attributes are
// plain floats: its system_efficiency is then efficiency(params, ...), and
// no Python code runs to compute it. Otherwise nothing: call the model.
inline std::optional<Plant> plain_plant(nb::handle system) {
    if (!is_instance_of_service_class(kServiceModule, system, "system_efficiency")) return std::nullopt;
    nb::object registry = service_operations(kServiceModule);
    for (const char* name : {"system_efficiency", "temperature_factor", "_cycling_factor"}) {
        PyObject* fn = PyObject_GetAttr(system.ptr(), interned(name).ptr());
        if (!fn) {
            PyErr_Clear();
            return std::nullopt;
        }
        nb::object method = nb::steal(fn);
        if (!is_registered_operation(registry, method, name)) return std::nullopt;
    }
    Plant p{};
    const auto cop = detail::float_attr(system, "rated_cop");
    const auto correction = detail::float_attr(system, "temp_correction_k");
    const auto cd = detail::float_attr(system, "cycling_loss_coefficient");
    if (!cop || !correction || !cd) return std::nullopt;
    p.rated_cop = *cop;
    p.temp_correction_k = *correction;
    p.cycling_loss_coefficient = *cd;
    PyObject* min_ratio = PyObject_GetAttr(system.ptr(), interned("min_capacity_ratio").ptr());
    if (!min_ratio) {
        PyErr_Clear();
        return std::nullopt;
    }
    nb::object min_obj = nb::steal(min_ratio);
    if (!min_obj.is_none()) {
        if (!PyFloat_CheckExact(min_obj.ptr())) return std::nullopt;
        p.min_capacity_ratio = PyFloat_AS_DOUBLE(min_obj.ptr());
    }
    nb::object service = imported_module(interned(kServiceModule));
    if (!service.is_valid()) return std::nullopt;
    const auto changeover = detail::float_attr(service, "CHANGEOVER_C");
    const auto min_lift = detail::float_attr(service, "MIN_LIFT_K");
    if (!changeover || !min_lift) return std::nullopt;
    p.changeover_c = *changeover;
    p.min_lift_k = *min_lift;
    return p;
}

}  // namespace plant
}  // namespace pelorand
