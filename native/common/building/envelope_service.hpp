// The envelope service's handling of its Python arguments, shared by the
// service (pelorand.core._envelope, the EnvelopeModel of
// pelorand.core.building_envelope) and by the compiled callers that run its
// body directly once they have found its own operation on an envelope model
// (is_own_envelope_operation): the same conversions, checks and messages on
// both roads.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "common/building/envelope_model.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace pelorand {
namespace envelope {
namespace nb = nanobind;

constexpr const char* kServiceModule = "pelorand.core._envelope";

// fn, as found on an envelope model, is the service's own operation `name`
// (a method of its EnvelopeModel, possibly inherited by a subclass).
inline bool is_own_envelope_operation(nb::handle fn, const char* name) {
    return is_registered_operation(service_operations(kServiceModule), fn, name);
}

// obj's type is the service's EnvelopeModel itself (not a subclass, whose
// attribute lookups may run Python code).
inline bool is_plain_envelope_model(nb::handle obj) {
    return is_instance_of_service_class(kServiceModule, obj, "internal_loads");
}

// ------------------------------------------------------------ the CN step

inline double layer_property(nb::handle layer, const char* name) {
    const double value = as_number(attr_of(layer, name));
    if (!(std::isfinite(value) && value > 0.0)) {
        raise_value_error(std::string("layer ") + name + " must be a finite value > 0, got " + py_repr(value));
    }
    return value;
}

// construction.layers, outside first.
inline std::vector<LayerProps> layers_of(nb::handle construction) {
    std::vector<LayerProps> out;
    nb::object layers = attr_of(construction, "layers");
    for (nb::handle item_handle : layers) {
        nb::object layer = nb::borrow(item_handle);
        LayerProps p{};
        p.thickness_m = layer_property(layer, "thickness_m");
        p.k_w_mk = layer_property(layer, "k_w_mk");
        p.rho_kg_m3 = layer_property(layer, "rho_kg_m3");
        p.cp_j_kgk = layer_property(layer, "cp_j_kgk");
        out.push_back(p);
    }
    if (out.empty()) raise_value_error("construction needs at least one layer");
    return out;
}

// Cells of each layer: one whole number >= 1 per layer (a missing count
// would drop a layer from the grid, an extra one would be meaningless).
inline std::vector<std::size_t> cells_of(nb::handle nodes_per_layer, std::size_t n_layers) {
    std::vector<std::size_t> out;
    for (nb::handle item_handle : nodes_per_layer) {
        nb::object count = int_of(item_handle);
        const Py_ssize_t n = PyLong_AsSsize_t(count.ptr());
        if (n == -1 && PyErr_Occurred()) throw nb::python_error();
        if (n < 1) raise_value_error("nodes_per_layer entries must be >= 1, got " + py_str(count));
        out.push_back(static_cast<std::size_t>(n));
    }
    if (out.size() != n_layers) {
        raise_value_error("nodes_per_layer has " + std::to_string(out.size()) + " entries for " +
                          std::to_string(n_layers) + " layers");
    }
    return out;
}

// A construction's layers and the cells of each, checked against the
// number of node temperatures.
struct Grid {
    std::vector<LayerProps> layers;
    std::vector<std::size_t> cells;
};

inline Grid checked_grid(nb::handle construction, nb::handle nodes_per_layer, std::size_t nodes) {
    Grid grid;
    grid.layers = layers_of(construction);
    grid.cells = cells_of(nodes_per_layer, grid.layers.size());
    std::size_t total = 0;
    bool overflow = false;
    for (std::size_t c : grid.cells) {
        overflow = overflow || c > SIZE_MAX - total;
        if (!overflow) total += c;
    }
    if (overflow || total != nodes) {
        raise_value_error("nodes_per_layer gives " + (overflow ? std::string("too many") : std::to_string(total)) +
                          " nodes, but there are " + std::to_string(nodes) + " node temperatures");
    }
    return grid;
}

// The step operator of dt s (> 0) on a checked grid (a dense matrix of
// nodes x nodes values).
inline CnOperator cn_operator(const Grid& grid, double dt) {
    std::size_t count = 0;  // the grid is checked: no overflow
    for (std::size_t c : grid.cells) count += c;
    const double nodes = static_cast<double>(count);
    const std::string quantity = "the Crank-Nicolson step of " + std::to_string(count) + " nodes";
    const double values = nodes * (nodes + 8.0);
    return allocating(quantity, values, [&] { return CnOperator(grid.layers, grid.cells, dt); });
}

// The node temperatures t of a step: a float64 ndarray of shape (nodes,)
// (ndarray and float64: NumPy's), since the caller's own array is what gets
// advanced; anything else would need a conversion. This reads t's dtype and
// shape attributes, in the service's order of checks; whoever then reads or
// writes t's memory checks its buffer export itself (Float64Buffer).
inline void check_state_array(nb::handle t, nb::handle nodes, nb::handle ndarray, nb::handle float64) {
    const int is_array = PyObject_IsInstance(t.ptr(), ndarray.ptr());
    if (is_array < 0) throw nb::python_error();
    bool bad = !is_array;
    if (!bad) bad = py_compare(attr_of(t, "dtype"), float64, Py_NE);
    if (!bad) {
        nb::object expected = nb::make_tuple(nodes);
        bad = py_compare(attr_of(t, "shape"), expected, Py_NE);
    }
    if (bad) raise_value_error("node temperatures must be a float64 array of " + py_format(nodes, "") + " values");
}

// ------------------------------------------------------------ schedules

// The schedule named by a template, or the service's error naming it.
inline const ScheduleTemplate& schedule_of(nb::handle name) {
    if (PyUnicode_Check(name.ptr())) {
        for (const ScheduleTemplate& s : kScheduleTemplates) {
            if (PyUnicode_CompareWithASCIIString(name.ptr(), s.name) == 0) return s;
        }
    }
    std::string known;
    for (const ScheduleTemplate& s : kScheduleTemplates) known += (known.empty() ? "" : ", ") + std::string(s.name);
    raise_value_error("unknown schedule template " + py_repr(name) + "; known: " + known);
}

// operator.index(hour), >= 0, reduced to the schedule's cycle (the running
// hour may be any size).
inline std::uint64_t schedule_hour(nb::handle hour) {
    nb::object h = int_of(hour);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow < 0 || (overflow == 0 && v < 0)) raise_value_error("hour must be >= 0, got " + py_str(h));
    if (overflow == 0) return static_cast<std::uint64_t>(v);
    nb::object cycle = nb::steal(PyLong_FromUnsignedLongLong(kScheduleCycleHours));
    nb::object reduced = nb::steal(PyNumber_Remainder(h.ptr(), cycle.ptr()));
    if (!reduced.is_valid()) throw nb::python_error();
    return static_cast<std::uint64_t>(PyLong_AsLongLong(reduced.ptr()));
}

// internal_loads(template, hour) of the service's own model, read from its
// table by a caller that found that operation: the template is looked up at
// the first hour, where the service would first check it.
class OwnSchedule {
public:
    explicit OwnSchedule(nb::handle template_name) : template_name_(nb::borrow(template_name)) {}
    InternalLoads at(std::uint64_t hour) {
        if (!schedule_) schedule_ = &schedule_of(template_name_);
        return internal_loads_at(*schedule_, hour);
    }

private:
    nb::object template_name_;
    const ScheduleTemplate* schedule_ = nullptr;
};

}  // namespace envelope
}  // namespace pelorand
