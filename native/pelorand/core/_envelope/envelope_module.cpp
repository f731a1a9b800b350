// pelorand.core._envelope: the compiled envelope model that
// pelorand.core.building_envelope exports as its EnvelopeModel (the layers
// and constructions stay plain Python there), with the schedule table and
// surface resistances it uses.
//
// The numerics are common/building/envelope_model.hpp and the argument handling
// common/building/envelope_service.hpp, which the compiled callers share: a caller
// that finds this module's own operation on an envelope model (see
// _native_operations) runs the same code without the Python call.
#include <nanobind/nanobind.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/building/envelope_model.hpp"
#include "common/building/envelope_service.hpp"
#include "common/finite.hpp"
#include "common/float64_buffer.hpp"
#include "common/module.hpp"
#include "common/module_setup.hpp"
#include "common/protocol.hpp"
#include "common/pyhelpers.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;
namespace env = pelorand::envelope;

namespace {

// Instances keep their state (the weather) in their __dict__, so subclasses
// and tests read and set it like any attribute.
struct EnvelopeModel {};

// numpy.ndarray and numpy.float64, as the module's latest import found them.
ModuleReference g_ndarray;
ModuleReference g_float64;

// Step operators of recently used grids and time steps, least recently used
// dropped first (at most kMaxOperators; grids above kMaxCachedNodes, whose
// operators are large, are not kept).
class OperatorCache {
public:
    static constexpr std::size_t kMaxOperators = 512;
    static constexpr std::size_t kMaxCachedNodes = 256;

    std::shared_ptr<const env::CnOperator> get(const env::Grid& grid, double dt) {
        Key key{{}, grid.cells, dt};
        for (const env::LayerProps& l : grid.layers) key.props.insert(key.props.end(), {l.thickness_m, l.k_w_mk, l.rho_kg_m3, l.cp_j_kgk});
        auto found = entries_.find(key);
        if (found != entries_.end()) {
            order_.splice(order_.begin(), order_, found->second.second);
            return found->second.first;
        }
        auto op = std::make_shared<const env::CnOperator>(env::cn_operator(grid, dt));
        if (op->nodes() > kMaxCachedNodes) return op;
        if (entries_.size() >= kMaxOperators) {
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        entries_.emplace(std::move(key), std::make_pair(op, order_.begin()));
        return op;
    }

private:
    struct Key {
        std::vector<double> props;  // four per layer: all finite, so ordered
        std::vector<std::size_t> cells;
        double dt;
        bool operator<(const Key& o) const { return std::tie(props, cells, dt) < std::tie(o.props, o.cells, o.dt); }
    };
    std::list<Key> order_;  // most recently used first
    std::map<Key, std::pair<std::shared_ptr<const env::CnOperator>, std::list<Key>::iterator>> entries_;
};

// Used with the GIL held only.
OperatorCache g_operators;

void init(nb::handle self, nb::handle weather) { set_attr(self, "weather", weather); }

nb::tuple discretize(nb::handle /*self*/, nb::handle construction) {
    nb::list counts;
    nb::object total = nb::int_(0);
    const nb::object min_cells = nb::int_(env::kMinCells);
    for (nb::handle layer : attr_of(construction, "layers")) {
        const double thickness = as_number(attr_of(nb::borrow(layer), "thickness_m"));
        nb::object cells = py_ceil(thickness / env::kMaxCellM - 1e-9);
        if (!py_compare(cells, min_cells, Py_GT)) cells = min_cells;  // max(_MIN_CELLS, cells)
        counts.append(cells);
        total = py_add(total, cells);
    }
    nb::object as_tuple = nb::steal(PyList_AsTuple(counts.ptr()));
    if (!as_tuple.is_valid()) throw nb::python_error();
    return nb::make_tuple(as_tuple, total);
}

double advance_cn(nb::handle /*self*/, nb::handle construction, nb::handle nodes_per_layer, nb::handle nodes,
                  nb::handle t, nb::handle t_int_obj, nb::handle t_ext_obj, nb::handle dt_obj) {
    const double dt = py_float(dt_obj);
    if (!(std::isfinite(dt) && dt > 0.0)) raise_value_error("time step must be a finite value > 0 s, got " + py_repr(dt));
    env::check_state_array(t, nodes, g_ndarray.get(), g_float64.get());
    const env::Grid grid = env::checked_grid(construction, nodes_per_layer, length_of(t));
    const std::shared_ptr<const env::CnOperator> op = g_operators.get(grid, dt);
    const double t_int = finite_got("t_int", py_float(t_int_obj));
    const double t_ext = finite_got("t_ext", py_float(t_ext_obj));

    // No Python code runs from here on: the array is read, advanced and
    // written back through one buffer export, checked on its own terms. The
    // dtype and shape checked above may be a subclass's claim, and the
    // conversions since could run Python code that changed them.
    Float64Buffer state(t);
    if (!state.is_vector() || state.size() != op->nodes()) {
        raise_value_error("node temperatures must be a float64 array of " + py_format(nodes, "") + " values");
    }
    const std::size_t n = state.size();
    if (!state.writable()) raise_value_error("assignment destination is read-only");
    std::vector<double> values(n), work;
    for (std::size_t i = 0; i < n; ++i) values[i] = state.get(i);
    finite_series_got("node temperatures", values.data(), n);
    const double flux = op->step(values.data(), t_int, t_ext, work);
    for (std::size_t i = 0; i < n; ++i) state.set(i, values[i]);
    return flux;
}

nb::dict internal_loads(nb::handle /*self*/, nb::handle schedule_template, nb::handle hour) {
    nb::module_ home = env::schedules_home();
    const env::ScheduleEntry schedule = env::schedule_entry(PyModule_GetDict(home.ptr()), schedule_template);
    const env::HourLoads loads = env::hour_loads(schedule, schedule_template, env::schedule_hour(hour));
    nb::dict out;
    out["lighting"] = loads.lighting;
    out["equipment"] = loads.equipment;
    out["occupancy"] = loads.occupancy;
    return out;
}

}  // namespace

PELORAND_MODULE(_envelope, m) {
    install_error_translator();

    nb::module_ numpy = nb::module_::import_("numpy");
    g_ndarray.set(numpy.attr("ndarray"));
    g_float64.set(numpy.attr("float64"));

    m.attr("R_SI") = env::kRsi;
    m.attr("R_SE") = env::kRse;
    // The schedules: a plain dict of the package, the same object there and here.
    import_into(m, "pelorand.core._schedule_templates", {"SCHEDULE_TEMPLATES"});

    auto cls = bind_class<EnvelopeModel>(m, "EnvelopeModel", nb::dynamic_attr(), nb::is_weak_referenceable(),
                                         "Transient conduction through constructions and internal-load schedules of a "
                                         "building.");
    cls.def("__init__", &init, "weather"_a.none());
    cls.def("_discretize", &discretize, "construction"_a.none(),
            "Cells per layer (at most 0.02 m thick, at least two) and the total node count.");
    cls.def("_advance_cn", &advance_cn, "construction"_a.none(), "nodes_per_layer"_a.none(), "nodes"_a.none(),
            "t"_a.none(), "t_int"_a.none(), "t_ext"_a.none(), "dt"_a.none(),
            "Advance node temperatures ``t`` (degC, outside first) in place by one Crank-Nicolson step.\n\n"
            "The air temperatures are held for the step of ``dt`` seconds.  Returns\n"
            "the inside-surface heat flux after the step, W/m2, positive from the\n"
            "room into the wall.");
    cls.def("internal_loads", &internal_loads, "schedule_template"_a.none(), "hour"_a.none(),
            "Internal loads of running hour ``hour`` (0 = first hour of the year, day 0 a Monday).\n\n"
            "Returns a new dict: \"lighting\" and \"equipment\" in W/m2 (lighting peaks\n"
            "at 10 W/m2) and \"occupancy\" as a 0-1 fraction of the design occupancy.");
    instance_state(cls);

    // What the compiled callers compare the operations they find with.
    nb::object methods = cls.attr("__dict__");
    nb::dict own;
    for (const char* name : {"_discretize", "_advance_cn", "internal_loads"}) own[name] = item(methods, name);
    register_own_operations(m, own);
    // The methods get Python's function protocol here, while the class is
    // still this module's; then it takes the home it is imported from.
    finish_module(m);
    cls.attr("__module__") = env::kPublicModule;
}
