// Result records of the scans, boundary extraction from a safe/unsafe mask,
// the feasible fraction and the inclusive scan axes.
#include <nanobind/nanobind.h>

#include <cmath>
#include <string>

#include "common/allocation.hpp"
#include "common/numpy_compat.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "common/records.hpp"
#include "quendal.hpp"

namespace pelorand::quendal {

using namespace nb::literals;

namespace {

nb::object builtins() { return nb::module_::import_("builtins"); }

// [float(axis[0]), float(axis[-1])], with NumPy's IndexError for an empty axis.
nb::list axis_range(nb::handle axis) {
    nb::list out;
    out.append(nb::float_(py_float(item(axis, Py_ssize_t{0}))));
    out.append(nb::float_(py_float(item(axis, Py_ssize_t{-1}))));
    return out;
}

nb::object element_count(nb::handle array) { return numpy().attr("size")(array); }

nb::object feasible_fraction_of(nb::handle self) { return result_feasible_fraction(attr_of(self, "feasible")); }

// The head of both summaries: n_T, n_P, one summary value, T_range_C, P_range_Pa.
nb::dict axes_summary(nb::handle self, const char* key, nb::handle value) {
    nb::dict out;
    nb::object t_grid = attr_of(self, "T_grid"), p_grid = attr_of(self, "P_grid");
    out["n_T"] = element_count(t_grid);
    out["n_P"] = element_count(p_grid);
    out[key] = value;
    out["T_range_C"] = axis_range(t_grid);
    out["P_range_Pa"] = axis_range(p_grid);
    return out;
}

nb::dict design_space_to_dict(nb::handle self) {
    nb::object fraction = builtins().attr("round")(attr_of(self, "feasible_fraction"), 4);
    nb::dict out = axes_summary(self, "feasible_fraction", fraction);
    for (const char* name : {"collapse_boundary", "meltback_boundary", "choked_boundary", "condenser_boundary",
                             "metadata"}) {
        out[name] = attr_of(self, name);
    }
    return out;
}

nb::dict robust_to_dict(nb::handle self) {
    nb::dict out = axes_summary(self, "robust_threshold", g_module.get("_ROBUST_PROBABILITY"));
    out["robust_boundary"] = attr_of(self, "robust_boundary");
    out["metadata"] = attr_of(self, "metadata");
    return out;
}

}  // namespace

nb::object result_feasible_fraction(nb::handle feasible) {
    nb::object np = numpy();
    if (py_compare(np.attr("size")(feasible), nb::int_(0), Py_EQ)) return nb::float_(0.0);
    return nb::float_(py_float(np.attr("mean")(feasible)));
}

nb::list boundary_from_mask(nb::handle safe, nb::handle axis) {
    nb::list out;
    const auto [rows, columns] = unpack_pair(attr_of(safe, "shape"));
    const bool by_rows = py_compare(py_int(axis), nb::int_(1), Py_EQ);
    const Py_ssize_t lines = PyNumber_AsSsize_t((by_rows ? rows : columns).ptr(), PyExc_OverflowError);
    if (lines == -1 && PyErr_Occurred()) throw nb::python_error();
    nb::object argmax = numpy().attr("argmax");
    nb::object all = nb::steal(PySlice_New(nullptr, nullptr, nullptr));
    for (Py_ssize_t i = 0; i < lines; ++i) {
        nb::object index = nb::int_(i);
        nb::object line = item(safe, by_rows ? nb::make_tuple(index, all) : nb::make_tuple(all, index));
        // The first unsafe element: the first maximum of the negated line.
        nb::object negated = nb::steal(PyNumber_Invert(line.ptr()));
        if (!negated.is_valid()) throw nb::python_error();
        nb::object k = py_int(argmax(negated));
        if (py_truth(item(line, k)) || py_compare(k, nb::int_(0), Py_EQ)) continue;
        const double first_unsafe = py_float(k);
        out.append(nb::make_tuple(nb::float_(static_cast<double>(i)), nb::float_(first_unsafe - 0.5)));
    }
    return out;
}

nb::object grid_values(nb::handle lo_obj, nb::handle hi_obj, nb::handle step_obj) {
    const double lo = py_float(lo_obj), hi = py_float(hi_obj), step = py_float(step_obj);
    const double stop = hi + step * 1e-9;
    const std::string axis = "a scan axis from " + py_repr(lo) + " to " + py_repr(hi) + " by " + py_repr(step);
    const double count = std::ceil((stop - lo) / step);
    return as_array(allocating(axis, count, [&] { return np_arange(lo, stop, step); }));
}

void define_records(nb::module_& m) {
    nb::object property = builtins().attr("property");

    nb::object design = make_record(
        m, "DesignSpaceResult",
        {{"T_grid", "np.ndarray"},
         {"P_grid", "np.ndarray"},
         {"feasible", "np.ndarray"},
         {"collapse_boundary", "list[tuple[float, float]]", RecordDefault::List},
         {"meltback_boundary", "list[tuple[float, float]]", RecordDefault::List},
         {"choked_boundary", "list[tuple[float, float]]", RecordDefault::List},
         {"condenser_boundary", "list[tuple[float, float]]", RecordDefault::List},
         {"metadata", "dict[str, Any]", RecordDefault::Dict}},
        "Design space of one deterministic scan.\n\n"
        "T_grid: shelf temperatures (°C) and P_grid: chamber pressures (Pa), increasing, the two axes of\n"
        "feasible: True where the operating point violates none of the four safety constraints. Each\n"
        "boundary is a list of (shelf temperature °C, pressure Pa) points, one per temperature whose lowest\n"
        "pressure is safe for that constraint and a higher one is not (see compute_quendal). metadata holds\n"
        "the scan settings and summary.");
    design.attr("feasible_fraction") = property(
        nb::cpp_function(&feasible_fraction_of, nb::name("feasible_fraction")), nb::none(), nb::none(),
        "Fraction of feasible operating points (0.0 for an empty mask).");
    nb::cpp_function(&design_space_to_dict, nb::scope(design), nb::name("to_dict"), nb::is_method(),
                     "Summary for CSV or JSON export, without the mask: n_T, n_P, feasible_fraction (4 decimals), "
                     "T_range_C, P_range_Pa, the four boundaries and the metadata (the record's own lists and "
                     "dictionary).");

    nb::object robust = make_record(
        m, "RobustDesignSpaceResult",
        {{"T_grid", "np.ndarray"},
         {"P_grid", "np.ndarray"},
         {"feasible_probability", "np.ndarray"},
         {"robust_boundary", "list[tuple[float, float]]", RecordDefault::List},
         {"metadata", "dict[str, Any]", RecordDefault::Dict}},
        "Design space of one Monte-Carlo scan.\n\n"
        "feasible_probability[i, j]: the share of the samples at shelf temperature T_grid[i] (°C) and\n"
        "chamber pressure P_grid[j] (Pa) that violate no safety constraint. robust_boundary: per shelf\n"
        "temperature, the last scanned pressure before the probability first falls below 0.95 (see\n"
        "robust_quendal). metadata holds the scan settings.");
    nb::cpp_function(&robust_to_dict, nb::scope(robust), nb::name("to_dict"), nb::is_method(),
                     "Summary for CSV or JSON export, without the probability map: n_T, n_P, robust_threshold, "
                     "T_range_C, P_range_Pa, robust_boundary and metadata (the record's own list and dictionary).");

    m.def("result_feasible_fraction", &result_feasible_fraction, "feasible"_a.none(),
          "Fraction of true cells of a feasibility mask as a float; 0.0 for a mask with no elements.");
    m.def("boundary_from_mask", &boundary_from_mask, "safe"_a.none(), "axis"_a.none() = 1,
          "Boundary of a 2-D boolean mask (True = safe) as (line index, fractional index) pairs.\n\n"
          "axis 1 scans each row along the columns, any other axis each column along the rows. A line\n"
          "contributes (i, k - 0.5), half-way between its last safe element k - 1 and its first unsafe\n"
          "element k. Only the first safe-to-unsafe transition counts: a line that is safe throughout, or\n"
          "unsafe already at its first element, gives no point (even if it turns safe later), and a return\n"
          "to safe after the first unsafe element is ignored. The pairs are indices, not grid values.");
    m.def("_grid_values", &grid_values, "lo"_a.none(), "hi"_a.none(), "step"_a.none(),
          "lo, lo + step, ... up to hi inclusive (hi counts when it lies on the grid within a billionth of a "
          "step): np.arange(lo, hi + step * 1e-9, step) in float64.");
}

}  // namespace pelorand::quendal
