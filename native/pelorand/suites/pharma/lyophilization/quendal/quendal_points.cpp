// One operating point: a copy of the input set to the point, one model run
// with the solver loggers silenced, and the four constraint counts of its
// safety summary; and the worker-process entry points around it.
#include <nanobind/nanobind.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/context.hpp"
#include "common/plain_function.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "quendal.hpp"

namespace pelorand::quendal {

using namespace nb::literals;

namespace {

// The context manager of _silence_logging(): raises the silenced loggers to
// CRITICAL on entry and puts back each logger's own level (not the effective
// one it inherits) on exit, also when the block or the raising fails. Each
// entry records the loggers and levels afresh and each exit lets them go, so
// a silencer used again restores what it found at that entry.
class LoggingSilencer {
public:
    void enter() {
        loggers_.clear();
        levels_.clear();
        // Built in this call's own vectors (Python code runs in between) and
        // kept once complete.
        std::vector<nb::object> loggers, levels;
        nb::object logging = g_module.get("logging");
        nb::object get_logger = attr_of(logging, "getLogger");
        for (nb::handle name : g_module.get("_SILENCED_LOGGERS")) loggers.push_back(get_logger(name));
        for (const nb::object& logger : loggers) levels.push_back(attr_of(logger, "level"));
        loggers_ = loggers;
        levels_ = std::move(levels);
        try {
            nb::object critical = attr_of(logging, "CRITICAL");
            for (const nb::object& logger : loggers) attr_of(logger, "setLevel")(critical);
        } catch (...) {
            restore();
            throw;
        }
    }

    bool exit(nb::handle, nb::handle, nb::handle) {
        restore();
        return false;
    }

private:
    // The first failing setLevel ends the restoring, as in a Python loop;
    // the record is let go either way.
    void restore() {
        std::vector<nb::object> loggers = std::move(loggers_), levels = std::move(levels_);
        loggers_.clear();
        levels_.clear();
        const std::size_t n = std::min(loggers.size(), levels.size());
        for (std::size_t i = 0; i < n; ++i) attr_of(loggers[i], "setLevel")(levels[i]);
    }

    std::vector<nb::object> loggers_;
    std::vector<nb::object> levels_;
};

nb::object float_pair(double a, double b) { return nb::make_tuple(nb::float_(a), nb::float_(b)); }

// Steps 2 to 8 of a point evaluation, on the caller's copy.
nb::dict run_point(nb::handle copy, nb::handle t_shelf, nb::handle p_chamber, nb::handle coarse) {
    const double t = py_float(t_shelf);
    nb::list shelf;
    shelf.append(float_pair(0.0, t));
    shelf.append(float_pair(kHoldEnd, t));
    shelf.append(float_pair(kRampEnd, kFinalShelf));
    set_attr(copy, "shelf_temperature_profile", shelf);
    const double p = py_float(p_chamber);
    nb::list pressure;
    pressure.append(float_pair(0.0, p));
    set_attr(copy, "chamber_pressure_profile", pressure);
    if (py_truth(coarse)) {
        set_attr(copy, "n_nodes", nb::int_(kCoarseNodes));
        set_attr(copy, "dt_max", nb::float_(kCoarseDtMax));
    }
    // Built before the loggers are silenced.
    nb::object model = g_module.get("LyophilizationModel")(copy);
    nb::object result;
    const bool completed = with_context(g_module.get("_silence_logging")(), [&] { result = attr_of(model, "run")(); });
    if (!completed) {
        // The block's error was suppressed by a replaced context manager: no result to read.
        raise(PyExc_UnboundLocalError, "cannot access local variable 'result' where it is not associated with a value");
    }
    nb::object metadata = attr_of(result, "metadata");
    nb::object summary = attr_of(metadata, "get")("primary_safety_summary", nb::dict());
    nb::object get = attr_of(summary, "get");
    nb::dict counts;
    nb::object zero = nb::int_(0);
    for (nb::handle name : g_module.get("_CONSTRAINT_NAMES")) counts[name] = py_int(get(name, zero));
    return counts;
}

// hasattr(obj, name): only an AttributeError means absent.
bool has_attribute(nb::handle obj, nb::handle name) {
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return false;
}

nb::object deep_copy(nb::handle base) { return attr_of(base, "model_copy")("deep"_a = true); }

// LyophilizationInput.model_validate(base_dict) of a worker's plain dictionary.
nb::object rebuild_input(PyObject* base_dict) {
    if (!PyDict_Check(base_dict)) {
        raise_type_error(std::string("base_dict must be a dict (the JSON-mode dump of a LyophilizationInput); got ") +
                         Py_TYPE(base_dict)->tp_name + ".");
    }
    return attr_of(g_module.get("LyophilizationInput"), "model_validate")(nb::handle(base_dict));
}

nb::object worker_ds_point(PyObject* args, PyObject* kwargs) {
    PyObject *base_dict, *t_shelf, *p_chamber, *coarse;
    static const char* names[] = {"base_dict", "t_shelf", "p_chamber", "coarse", nullptr};
    parse_arguments(args, kwargs, "OOOO:_worker_ds_point", names, &base_dict, &t_shelf, &p_chamber, &coarse);
    nb::object base = rebuild_input(base_dict);
    return g_module.get("_evaluate_point")(base, nb::handle(t_shelf), nb::handle(p_chamber), nb::handle(coarse));
}

nb::object worker_robust_point(PyObject* args, PyObject* kwargs) {
    PyObject *base_dict, *t_shelf, *p_chamber, *coarse, *overrides;
    static const char* names[] = {"base_dict", "t_shelf", "p_chamber", "coarse", "overrides", nullptr};
    parse_arguments(args, kwargs, "OOOOO:_worker_robust_point", names, &base_dict, &t_shelf, &p_chamber, &coarse,
                    &overrides);
    nb::object base = rebuild_input(base_dict);
    return g_module.get("_evaluate_point_overrides")(base, nb::handle(t_shelf), nb::handle(p_chamber),
                                                      nb::handle(coarse), nb::handle(overrides));
}

PyMethodDef worker_ds_point_def = {
    "_worker_ds_point", nullptr, 0,
    "_worker_ds_point($module, base_dict, t_shelf, p_chamber, coarse)\n--\n\n"
    "Worker-process entry point of compute_quendal: rebuilds the input from its JSON-mode dump\n"
    "(a plain dict) with LyophilizationInput.model_validate and returns _evaluate_point of it.\n"
    "A built-in function, so a process pool sends it by module and name."};

PyMethodDef worker_robust_point_def = {
    "_worker_robust_point", nullptr, 0,
    "_worker_robust_point($module, base_dict, t_shelf, p_chamber, coarse, overrides)\n--\n\n"
    "Worker-process entry point of robust_quendal: rebuilds the input from its JSON-mode dump\n"
    "(a plain dict) and returns _evaluate_point_overrides of it with the sample's overrides."};

}  // namespace

nb::object silence_logging() { return nb::cast(LoggingSilencer()); }

nb::dict evaluate_point(nb::handle base, nb::handle t_shelf, nb::handle p_chamber, nb::handle coarse) {
    nb::object copy = deep_copy(base);
    return run_point(copy, t_shelf, p_chamber, coarse);
}

nb::dict evaluate_point_overrides(nb::handle base, nb::handle t_shelf, nb::handle p_chamber, nb::handle coarse,
                                  nb::handle overrides) {
    nb::object copy = deep_copy(base);
    for (nb::handle pair : attr_of(overrides, "items")()) {
        auto [name, value] = unpack_pair(pair);
        if (!has_attribute(copy, name)) raise_value_error("Unknown robust parameter '" + py_str(name) + "'.");
        if (PyObject_SetAttr(copy.ptr(), name.ptr(), nb::float_(py_float(value)).ptr()) < 0) throw nb::python_error();
    }
    return run_point(copy, t_shelf, p_chamber, coarse);
}

bool count_is_zero(nb::handle counts, nb::handle name) {
    nb::object count = item(counts, name);
    if (PyLong_CheckExact(count.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred()) throw nb::python_error();
        return overflow == 0 && v == 0;
    }
    return py_compare(count, nb::int_(0), Py_EQ);
}

bool counts_safe(nb::handle counts, const nb::object& names) {
    for (nb::handle name : names) {
        if (!count_is_zero(counts, name)) return false;
    }
    return true;
}

void define_points(nb::module_& m) {
    bind_class<LoggingSilencer>(m, "_LoggingSilencer",
                                "Context manager of _silence_logging (see there).")
        .def("__enter__", [](LoggingSilencer& s) { s.enter(); })
        .def("__exit__", &LoggingSilencer::exit, "exc_type"_a.none(), "exc"_a.none(), "traceback"_a.none());

    m.def("_silence_logging", &silence_logging,
          "Context manager: the loggers of _SILENCED_LOGGERS at CRITICAL inside the block, each put back to "
          "its own configured level afterwards (also when the block raises). It yields None and suppresses "
          "nothing. Not for overlapping use from several threads.");
    m.def("_evaluate_point", &evaluate_point, "base"_a.none(), "t_shelf"_a.none(), "p_chamber"_a.none(),
          "coarse"_a.none(),
          "Constraint counts of one operating point: a deep copy of base (never changed itself) with the shelf\n"
          "held at t_shelf °C for 3000 profile minutes (then 20 °C) and the chamber at p_chamber Pa, with 12\n"
          "nodes and dt_max 300.0 when coarse; one LyophilizationModel run with the solver loggers silenced;\n"
          "the counts of its metadata's \"primary_safety_summary\", one int per name of _CONSTRAINT_NAMES.\n"
          "A result without a summary, or a summary without a name, counts as no violation: the point is\n"
          "taken as safe for that constraint.");
    m.def("_evaluate_point_overrides", &evaluate_point_overrides, "base"_a.none(), "t_shelf"_a.none(),
          "p_chamber"_a.none(), "coarse"_a.none(), "overrides"_a.none(),
          "_evaluate_point with the fields of overrides set (as floats) on the copy first; the profiles and\n"
          "coarse settings then replace any override of the same fields. A field the input lacks raises\n"
          "ValueError \"Unknown robust parameter '<name>'.\".");
    add_plain_function<worker_ds_point>(m, &worker_ds_point_def);
    add_plain_function<worker_robust_point>(m, &worker_robust_point_def);
}

}  // namespace pelorand::quendal
