// The envelope service's handling of its Python arguments, shared by the
// service (pelorand.core._envelope, the EnvelopeModel of
// pelorand.core.building_envelope) and by the compiled callers that run its
// body directly once they have found its own operation on an envelope model
// (is_own_envelope_operation): the same conversions, checks and messages on
// both roads.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "common/building/envelope_model.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"

namespace pelorand {
namespace envelope {
namespace nb = nanobind;

constexpr const char* kServiceModule = "pelorand.core._envelope";
// Where the model lives for its users (its classes' __module__).
constexpr const char* kPublicModule = "pelorand.core.building_envelope";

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
// The schedules are the service's SCHEDULE_TEMPLATES, a dict users extend,
// change and shrink: read at each call, as a Python function reads a global,
// and computed with Python's arithmetic on whatever the template holds.

// The module whose SCHEDULE_TEMPLATES the model reads: the one it lives in
// for its users, as a Python module's function reads its own globals (a
// table rebound there is the one used), or the service itself before that
// module is imported.
inline nb::module_ schedules_home() {
    for (const char* name : {kPublicModule, kServiceModule}) {
        nb::object found = imported_module(interned(name));
        if (found.is_valid() && PyModule_Check(found.ptr())) return nb::borrow<nb::module_>(found);
    }
    PyErr_Format(PyExc_ImportError, "%s is not imported", kServiceModule);
    throw nb::python_error();
}

// A template as the service reads it: the table, its entry and the entry's
// three parts (weekday fractions, weekend fractions, equipment W/m² at full use).
struct ScheduleEntry {
    nb::object table, entry;
    std::array<nb::object, 3> parts;
};

// `weekday, weekend, equipment = SCHEDULE_TEMPLATES[name]` in the service's
// namespace `globals`. A KeyError or TypeError there (an unknown or unhashable name,
// an entry that cannot be unpacked) is the service's ValueError naming the
// known templates; any other error propagates.
inline ScheduleEntry schedule_entry(nb::handle globals, nb::handle name) {
    ScheduleEntry s;
    s.table = global_in(globals, "SCHEDULE_TEMPLATES");
    PyObject* entry = PyObject_GetItem(s.table.ptr(), name.ptr());
    if (entry) {
        s.entry = nb::steal(entry);
        try {
            s.parts = unpack<3>(s.entry);
            return s;
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_KeyError) && !e.matches(PyExc_TypeError)) throw;
        }
    } else {
        if (!PyErr_ExceptionMatches(PyExc_KeyError) && !PyErr_ExceptionMatches(PyExc_TypeError)) {
            throw nb::python_error();
        }
        PyErr_Clear();
    }
    const std::string shown = py_repr(name);
    nb::object known = nb::steal(PyUnicode_Join(interned(", ").ptr(), global_in(globals, "SCHEDULE_TEMPLATES").ptr()));
    if (!known.is_valid()) throw nb::python_error();
    raise_value_error("unknown schedule template " + shown + "; known: " + nb::cast<std::string>(known));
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

// The loads of one hour as the service computes them from a template:
// lighting W/m² (10 at full use), equipment W/m², occupancy fraction.
struct HourLoads {
    nb::object lighting, equipment, occupancy;
};

// The day's fraction at the hour, 0.0 on the school holidays when the
// template is the one named "school"; then each load, in the service's order.
inline HourLoads hour_loads(const ScheduleEntry& s, nb::handle name, std::uint64_t hour) {
    const ScheduleHour at = schedule_hour_of(hour);
    nb::object fraction = item(at.weekend ? s.parts[1] : s.parts[0], static_cast<Py_ssize_t>(at.hour_of_day));
    if (py_equals(name, "school") && school_break(at.day_of_year)) fraction = nb::float_(0.0);
    HourLoads loads;
    loads.lighting = py_mul(nb::float_(kLightingPeakWm2), fraction);
    loads.equipment = py_mul(s.parts[2], fraction);
    loads.occupancy = nb::float_(py_float(fraction));
    return loads;
}

namespace detail {
// An exact float or int that a float operation converts without error (no
// Python code runs to read it), as a double.
inline bool plain_number(PyObject* v, double& out) {
    if (PyFloat_CheckExact(v)) {
        out = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (!PyLong_CheckExact(v)) return false;
    out = PyLong_AsDouble(v);
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// A tuple or list of at least 24 plain numbers: its first 24 as doubles.
inline bool plain_day(nb::handle seq, std::array<double, 24>& out) {
    PyObject* s = seq.ptr();
    if (!PyTuple_CheckExact(s) && !PyList_CheckExact(s)) return false;
    if (PySequence_Fast_GET_SIZE(s) < 24) return false;
    for (std::size_t h = 0; h < 24; ++h) {
        if (!plain_number(PySequence_Fast_GET_ITEM(s, static_cast<Py_ssize_t>(h)), out[h])) return false;
    }
    return true;
}
}  // namespace detail

// internal_loads(template, hour)["lighting"] of the service's own model, hour
// by hour, for a caller that found that operation. The template is read at
// the first hour, where the service first reads it. A plain one (a plain dict
// holding a tuple or list of tuples or lists of plain numbers: reading it
// runs no Python code) is then kept as doubles, giving what the service's
// arithmetic gives, for as long as no Python code runs; a caller whose loop
// may run Python code (a call, or signal handlers at a signal check) says so
// (python_ran), and the next hour keeps it only if the table still holds the
// same entry of tuples (what nothing can change). Any other template (a
// table or entry with a lookup of its own, whose answer may change at each
// read) is read and computed at each hour through Python, as the service
// would.
class OwnSchedule {
public:
    explicit OwnSchedule(nb::handle template_name) : name_(nb::borrow(template_name)), module_(schedules_home()) {
        globals_ = PyModule_GetDict(module_.ptr());  // alive with module_
        table_name_ = interned("SCHEDULE_TEMPLATES").ptr();
    }

    // The lighting (W/m²), converted by as_float as the caller converts the service's.
    double lighting(std::uint64_t hour, double (*as_float)(nb::handle)) {
        if (kept_ && !stale_) return kept_lighting(hour);  // the common case, kept small to inline
        return read_lighting(hour, as_float);
    }

    void python_ran() { stale_ = true; }

private:
    double kept_lighting(std::uint64_t hour) const {
        const ScheduleHour at = schedule_hour_of(hour);
        const double fraction =
            school_ && school_break(at.day_of_year) ? 0.0 : (at.weekend ? weekend_ : weekday_)[at.hour_of_day];
        return kLightingPeakWm2 * fraction;
    }

    double read_lighting(std::uint64_t hour, double (*as_float)(nb::handle)) {
        if (!current()) {
            ScheduleEntry s = schedule_entry(globals_, name_);
            if (!keep(s)) return as_float(hour_loads(s, name_, hour).lighting);
        }
        return kept_lighting(hour);
    }

    bool current() {
        if (!kept_ || !stale_) return kept_;
        kept_ = false;
        if (!frozen_) return false;
        PyObject* table = PyDict_GetItemWithError(globals_, table_name_);
        PyObject* entry = table == table_.ptr() ? PyDict_GetItemWithError(table, name_.ptr()) : nullptr;
        if (!entry) {
            PyErr_Clear();  // read again, with its errors, by the caller
            return false;
        }
        kept_ = entry == entry_.ptr();
        stale_ = !kept_;
        return kept_;
    }

    bool keep(const ScheduleEntry& s) {
        if (!PyUnicode_CheckExact(name_.ptr()) || !PyDict_CheckExact(s.table.ptr()) ||
            !(PyTuple_CheckExact(s.entry.ptr()) || PyList_CheckExact(s.entry.ptr())) ||
            !detail::plain_day(s.parts[0], weekday_) || !detail::plain_day(s.parts[1], weekend_)) {
            return false;
        }
        double equipment = 0.0;
        if (!detail::plain_number(s.parts[2].ptr(), equipment)) return false;
        school_ = PyUnicode_CompareWithASCIIString(name_.ptr(), "school") == 0;
        table_ = s.table;
        entry_ = s.entry;
        frozen_ = PyTuple_CheckExact(s.entry.ptr()) && PyTuple_CheckExact(s.parts[0].ptr()) &&
                  PyTuple_CheckExact(s.parts[1].ptr());
        kept_ = true;
        stale_ = false;
        return true;
    }

    nb::object name_;
    nb::module_ module_;
    PyObject* globals_ = nullptr;     // the service's namespace, for the quick look at each hour
    PyObject* table_name_ = nullptr;  // interned for the life of the process
    nb::object table_, entry_;  // what the kept values were read from
    bool kept_ = false, stale_ = false, frozen_ = false, school_ = false;
    std::array<double, 24> weekday_{}, weekend_{};
};

}  // namespace envelope
}  // namespace pelorand
