// The deterministic and the Monte-Carlo design-space scans, serially or in a
// pool of worker processes.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/allocation.hpp"
#include "common/arrays.hpp"
#include "common/context.hpp"
#include "common/pynumber.hpp"
#include "common/pyobjects.hpp"
#include "quendal.hpp"

namespace pelorand::quendal {

using namespace nb::literals;

namespace {

// Bounds and step of one scan axis as plain doubles. scan_range fills it without judging the
// values; both scans then refuse a step <= 0 and bounds with lo >= hi before they build a grid.
struct Range {
    double lo, hi, step;
};

// (lo, hi, step): a sequence of exactly three numbers, as floats.
Range scan_range(const char* name, nb::handle value) {
    auto reject = [&]() {
        raise_type_error(std::string(name) + " must be a sequence of three numbers (lo, hi, step); got " +
                         py_repr(value) + ".");
    };
    if (!PySequence_Check(value.ptr()) || PyUnicode_Check(value.ptr())) reject();
    const Py_ssize_t n = PySequence_Size(value.ptr());
    if (n < 0) throw nb::python_error();
    if (n != 3) reject();
    double out[3];
    for (Py_ssize_t i = 0; i < 3; ++i) {
        nb::object v = item(value, i);
        // Text is not a number to PyNumber_Check, so ("5", 30, 0.5) is refused here before
        // py_float could try to convert the string.
        if (!PyNumber_Check(v.ptr())) reject();
        out[i] = py_float(v);
    }
    return {out[0], out[1], out[2]};
}

// int(value) of a number (a float truncates); anything else is a TypeError.
nb::object whole_number(const char* name, nb::handle value) {
    // Text is refused before int() could parse it. The callers test the sign after the truncation,
    // so a parallel of -0.5 becomes 0 and selects the serial scan.
    if (!PyNumber_Check(value.ptr())) {
        raise_type_error(std::string(name) + " must be a number; got " + Py_TYPE(value.ptr())->tp_name + ".");
    }
    return py_int(value);
}

bool negative(const nb::object& number) { return py_compare(number, nb::int_(0), Py_LT); }

long long as_count(const nb::object& number) {
    const long long v = PyLong_AsLongLong(number.ptr());
    // PyLong_AsLongLong returns -1 both for the number -1 and for a failure, and PyErr_Occurred
    // tells them apart. An int beyond the range of long long leaves as OverflowError.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

// An axis from _grid_values (looked up at call time), with its values.
struct Axis {
    // This array goes into the result object and is indexed by map_boundary, while the doubles
    // beside it drive the scan loops and robust_boundary.
    nb::object array;
    std::vector<double> values;
};

Axis scan_axis(const Range& r) {
    Axis axis;
    axis.array = g_module.get("_grid_values")(nb::float_(r.lo), nb::float_(r.hi), nb::float_(r.step));
    Float64View view(axis.array);
    // The copy fixes the length and the values of the axis for the whole scan: the point loops run
    // Python code, and nothing that code does to the array can move their bounds.
    axis.values.assign(view.data(), view.data() + view.size());
    return axis;
}

// A view's shape as the tuple NumPy shows.
nb::object view_shape_of(const Float64View& view) {
    nb::list dims;
    for (std::size_t i = 0; i < view.ndim(); ++i) dims.append(nb::int_(view.shape(i)));
    nb::object shape = nb::steal(PyList_AsTuple(dims.ptr()));
    if (!shape.is_valid()) throw nb::python_error();
    return shape;
}

// The data of a C-contiguous two-dimensional array of rows x columns, taken
// when it is about to be written: after the last call that may run Python code.
template <class T>
T* data_of(nb::handle array, std::size_t rows, std::size_t columns) {
    // The cast demands the element type, two dimensions and C order, because the callers write
    // through a bare pointer in row-major order. That pointer does not keep the array alive, so
    // the caller must hold a reference while it writes.
    auto view = nb::cast<nb::ndarray<T, nb::ndim<2>, nb::c_contig, nb::device::cpu>>(array);
    // The result array of the robust scan is created before its runs and filled after them, so the
    // shape is compared again here; writing rows * columns values into a smaller array would run
    // past its end.
    if (view.shape(0) != rows || view.shape(1) != columns) {
        raise_value_error("a result array of the scan no longer has its shape (" + std::to_string(rows) + ", " +
                          std::to_string(columns) + ").");
    }
    return view.data();
}

nb::object zeros(std::size_t rows, std::size_t columns, const char* dtype) {
    nb::object np = numpy();
    return np.attr("zeros")(nb::make_tuple(rows, columns), "dtype"_a = np.attr(dtype));
}

// A boolean mask of rows x columns with the given cells.
nb::object bool_array(const std::vector<bool>& cells, std::size_t rows, std::size_t columns) {
    nb::object array = zeros(rows, columns, "bool_");
    bool* data = data_of<bool>(array, rows, columns);
    // std::vector<bool> packs its elements and offers no bool pointer, hence the copy one by one.
    // cells is row-major and must hold no more than rows * columns entries, since the loop runs
    // over its size.
    for (std::size_t i = 0; i < cells.size(); ++i) data[i] = cells[i];
    return array;
}

// One pool of worker processes for one scan: every task submitted before any
// result is read, results collected in submission order. The pool is closed
// in every case: after an ordinary error (a task's, raised again when its
// result is collected) it still waits for the tasks already submitted; after
// an interrupt (Ctrl-C) or an exit request it cancels the tasks not yet
// started and waits only for the running ones.
nb::list run_pool(const nb::object& workers, const nb::object& worker, const std::vector<nb::object>& tasks) {
    // Spawned workers start a fresh interpreter and inherit no objects, so the worker function and
    // its arguments travel by pickle. The scans therefore pass a plain dump of the model, not the
    // model itself.
    nb::object context = nb::module_::import_("multiprocessing").attr("get_context")("spawn");
    nb::object executor = g_module.get("ProcessPoolExecutor")("max_workers"_a = workers, "mp_context"_a = context);
    nb::list results;
    try {
        std::vector<nb::object> futures;
        reserve_for(futures, static_cast<double>(tasks.size()), "the futures of the worker tasks");
        nb::object submit = attr_of(executor, "submit");
        for (const nb::object& args : tasks) futures.push_back(submit(worker, *args));
        // result() blocks until that task is done and raises the task's error again. Reading in
        // submission order keeps results[n] matched to tasks[n], and of several failing tasks the
        // earliest in scan order is reported, even if a later one failed sooner.
        for (const nb::object& future : futures) results.append(attr_of(future, "result")());
    } catch (nb::python_error& error) {
        // KeyboardInterrupt and SystemExit derive from BaseException but not from Exception, so a
        // failed match singles them out.
        const bool interrupted = !error.matches(PyExc_Exception);
        {
            HandledException handling(error.value());
            if (interrupted) {
                attr_of(executor, "shutdown")("wait"_a = true, "cancel_futures"_a = true);
            } else {
                attr_of(executor, "shutdown")("wait"_a = true);
            }
        }
        throw;
    } catch (...) {
        // Reached by C++ exceptions that are not Python errors; the results are of no use then, so
        // tasks still waiting are dropped.
        attr_of(executor, "shutdown")("wait"_a = true, "cancel_futures"_a = true);
        throw;
    }
    attr_of(executor, "shutdown")("wait"_a = true);
    return results;
}

nb::object float_pair(double a, double b) { return nb::make_tuple(nb::float_(a), nb::float_(b)); }

// Boundary curve of one constraint mask: the pairs of boundary_from_mask
// mapped to grid values; the pressure index is round(k - 0.5) (halves to
// even), never below 0.
nb::list map_boundary(nb::handle mask, const Axis& t_axis, const Axis& p_axis) {
    nb::list out;
    nb::object round = nb::module_::import_("builtins").attr("round");
    nb::object pairs = g_module.get("boundary_from_mask")(mask, "axis"_a = 1);
    for (nb::handle pair : pairs) {
        auto [i, k] = unpack_pair(pair);
        // The builtin round gives a Python int with halves to even. On the default pressure grid
        // of 5, 5.5, 6 and so on, k = 3 arrives as 2.5 and becomes index 2 (6 Pa, the last safe
        // one), while k = 4 arrives as 3.5 and becomes index 4 (7 Pa, the first unsafe one).
        nb::object column = round(k);
        // A negative index would count from the end of the array and pick one of the highest
        // pressures.
        if (negative(column)) column = nb::int_(0);
        // (float(T_grid[int(i)]), float(P_grid[column])), the temperature first.
        nb::object t_value = nb::float_(py_float(item(t_axis.array, py_int(i))));
        out.append(nb::make_tuple(t_value, nb::float_(py_float(item(p_axis.array, column)))));
    }
    return out;
}

// Works in stages: check the arguments, obtain one counts object per grid point, turn the counts
// into a mask per constraint plus a combined one, and derive boundaries and metadata from the
// masks. Counts are kept with temperature outside and pressure inside, so point (i, j) is at i *
// n_p + j in both the serial and the pooled mode.
nb::object compute_quendal(nb::handle base, nb::handle T_shelf_range, nb::handle P_range, nb::handle coarse,
                           nb::handle parallel) {
    const Range t_range = scan_range("T_shelf_range", T_shelf_range);
    const Range p_range = scan_range("P_range", P_range);
    const nb::object workers = whole_number("parallel", parallel);
    if (t_range.step <= 0.0 || p_range.step <= 0.0) {
        raise_value_error("Scan steps must be > 0; got T step " + py_repr(t_range.step) + ", P step " +
                          py_repr(p_range.step) + ".");
    }
    if (t_range.lo >= t_range.hi || p_range.lo >= p_range.hi) {
        raise_value_error("Scan ranges must satisfy hi > lo; got T (" + py_repr(t_range.lo) + "," +
                          py_repr(t_range.hi) + "), P (" + py_repr(p_range.lo) + "," + py_repr(p_range.hi) + ").");
    }
    if (negative(workers)) raise_value_error("parallel must be >= 0; got " + py_str(workers) + ".");

    const Axis t_axis = scan_axis(t_range);
    const Axis p_axis = scan_axis(p_range);
    const std::size_t n_t = t_axis.values.size(), n_p = p_axis.values.size();
    // Truth is taken once, so the points and the metadata get the same real bool, whatever object
    // was passed.
    const nb::object coarse_flag = nb::bool_(py_truth(coarse));

    std::vector<nb::object> counts;
    // Multiplied as doubles, because the integer product of two long axes could wrap around and
    // make the reservation look small.
    const double points = static_cast<double>(n_t) * static_cast<double>(n_p);
    reserve_for(counts, points, "the constraint counts of the design-space points");
    if (py_compare(workers, nb::int_(0), Py_EQ)) {
        for (std::size_t i = 0; i < n_t; ++i) {
            for (std::size_t j = 0; j < n_p; ++j) {
                counts.push_back(g_module.get("_evaluate_point")(base, nb::float_(t_axis.values[i]),
                                                                 nb::float_(p_axis.values[j]), coarse_flag));
            }
        }
    } else {
        nb::object dump = attr_of(base, "model_dump")("mode"_a = "json");
        std::vector<nb::object> tasks;
        reserve_for(tasks, points, "the tasks of the design-space points");
        for (std::size_t i = 0; i < n_t; ++i) {
            for (std::size_t j = 0; j < n_p; ++j) {
                // Same nesting as the serial loops, which is what lets the pooled results be read
                // with the same cell index.
                tasks.push_back(
                    nb::make_tuple(dump, nb::float_(t_axis.values[i]), nb::float_(p_axis.values[j]), coarse_flag));
            }
        }
        nb::list results = run_pool(workers, g_module.get("_worker_ds_point"), tasks);
        for (nb::handle r : results) counts.push_back(nb::borrow(r));
    }

    // The masks are filled in memory of the scan's own (reading a count may
    // run Python code) and copied into their arrays afterwards. The names are
    // read once; a name listed twice has one mask, the one the dict keeps.
    const nb::tuple names = nb::steal<nb::tuple>(PySequence_Tuple(g_module.get("_CONSTRAINT_NAMES").ptr()));
    if (!names.is_valid()) throw nb::python_error();
    const std::size_t cells = n_t * n_p;
    std::vector<std::vector<bool>> safe_for(names.size(), std::vector<bool>(cells));
    std::vector<bool> all_safe(cells);
    for (std::size_t cell = 0; cell < cells; ++cell) {
        // Starts as true, so an empty tuple of names would make every point feasible.
        bool feasible_here = true;
        std::size_t c = 0;
        for (nb::handle name : names) {
            // The count is read before it is combined with feasible_here, without
            // short-circuiting: a point that fails "collapse" still gets its entries in the masks
            // of the other constraints.
            const bool safe = count_is_zero(counts[cell], name);
            safe_for[c++][cell] = safe;
            feasible_here = feasible_here && safe;
        }
        all_safe[cell] = feasible_here;
    }
    nb::dict masks;
    for (std::size_t c = 0; c < names.size(); ++c) masks[names[c]] = bool_array(safe_for[c], n_t, n_p);
    const nb::object feasible = bool_array(all_safe, n_t, n_p);

    // These four keys must be present in _CONSTRAINT_NAMES. A further name listed there would
    // still count towards feasible and appear in the metadata, but get no boundary.
    nb::list collapse = map_boundary(item(masks, "collapse"), t_axis, p_axis);
    nb::list meltback = map_boundary(item(masks, "meltback"), t_axis, p_axis);
    nb::list choked = map_boundary(item(masks, "choked_flow"), t_axis, p_axis);
    nb::list condenser = map_boundary(item(masks, "condenser_overload"), t_axis, p_axis);

    nb::dict metadata;
    metadata["n_T"] = nb::int_(n_t);
    metadata["n_P"] = nb::int_(n_p);
    metadata["n_runs"] = nb::int_(n_t * n_p);
    metadata["coarse"] = coarse_flag;
    metadata["constraints"] = nb::list(names);
    // Python's round to four decimals: a fraction of 1000 / 4131 = 0.24207 is stored as 0.2421.
    metadata["feasible_fraction"] =
        nb::module_::import_("builtins").attr("round")(g_module.get("result_feasible_fraction")(feasible), 4);
    metadata["formulation"] = attr_of(base, "formulation_name");
    metadata["parallel"] = workers;
    return g_module.get("DesignSpaceResult")("T_grid"_a = t_axis.array, "P_grid"_a = p_axis.array,
                                             "feasible"_a = feasible, "collapse_boundary"_a = collapse,
                                             "meltback_boundary"_a = meltback, "choked_boundary"_a = choked,
                                             "condenser_boundary"_a = condenser, "metadata"_a = metadata);
}

// The probability map's robust boundary: per shelf temperature, the last
// scanned pressure before the first one whose probability is below the
// threshold, or the lowest pressure when that one already is.
nb::list robust_boundary(const std::vector<double>& prob, const Axis& t_axis, const Axis& p_axis, double threshold) {
    nb::list out;
    const std::size_t n_t = t_axis.values.size(), n_p = p_axis.values.size();
    for (std::size_t i = 0; i < n_t; ++i) {
        for (std::size_t j = 0; j < n_p; ++j) {
            // Strictly below, so a probability equal to the threshold passes. A row that stays at
            // or above it for all pressures adds no point.
            if (prob[i * n_p + j] < threshold) {
                // With pressures 5, 10, 15, probabilities 0.99, 0.97, 0.90 and a threshold of
                // 0.95, the first hit is j = 2 and the pair gets 10. Were the first probability
                // already 0.90, j would be 0 and the pair would get 5; the separate case also
                // keeps the unsigned j - 1 from wrapping.
                out.append(float_pair(t_axis.values[i], p_axis.values[j == 0 ? 0 : j - 1]));
                break;
            }
        }
    }
    return out;
}

// Checks the arguments, draws and copies the samples for the whole scan, then runs the model once
// per grid point and sample and takes the share of safe runs per point. The shares are gathered in
// a private vector that feeds both the result array and the robust boundary.
nb::object robust_quendal(nb::handle base, nb::handle parameter_distributions, nb::handle n_mc_arg,
                          nb::handle T_shelf_range, nb::handle P_range, nb::handle coarse, nb::handle seed_arg,
                          nb::handle parallel) {
    if (!PyDict_Check(parameter_distributions.ptr())) {
        raise_type_error(std::string("parameter_distributions must be a dict of field name to distribution; got ") +
                         Py_TYPE(parameter_distributions.ptr())->tp_name + ".");
    }
    const nb::object n_mc = whole_number("n_mc", n_mc_arg);
    const Range t_range = scan_range("T_shelf_range", T_shelf_range);
    const Range p_range = scan_range("P_range", P_range);
    // None stays None and makes default_rng take fresh entropy from the system, so such a scan is
    // not repeatable; the metadata then records None too.
    const nb::object seed = seed_arg.is_none() ? nb::none() : whole_number("seed", seed_arg);
    const nb::object workers = whole_number("parallel", parallel);

    // Zero samples would make the probabilities 0 / 0. The test sees the truncated value, so an
    // n_mc of 0.9 is refused as well.
    if (!py_compare(n_mc, nb::int_(0), Py_GT)) raise_value_error("n_mc must be > 0; got " + py_str(n_mc) + ".");
    const nb::dict distributions = nb::borrow<nb::dict>(parameter_distributions);
    if (distributions.size() == 0) raise_value_error("parameter_distributions must declare at least one field.");
    if (t_range.step <= 0.0 || p_range.step <= 0.0 || t_range.lo >= t_range.hi || p_range.lo >= p_range.hi) {
        raise_value_error("Scan ranges must satisfy lo < hi with positive steps.");
    }
    if (negative(workers)) raise_value_error("parallel must be >= 0; got " + py_str(workers) + ".");

    const Axis t_axis = scan_axis(t_range);
    const Axis p_axis = scan_axis(p_range);
    const std::size_t n_t = t_axis.values.size(), n_p = p_axis.values.size();
    // n_mc is known to be positive, so the conversion to an unsigned type cannot wrap; a number
    // beyond long long raises OverflowError in as_count.
    const std::size_t samples_per_point = static_cast<std::size_t>(as_count(n_mc));
    const nb::object prob = zeros(n_t, n_p, "float64");

    // Every random number is drawn here, before any run, in one call: the
    // serial and the pooled scan evaluate the same samples.
    nb::object rng = numpy().attr("random").attr("default_rng")(seed);
    // The list fixes the dict's insertion order, and column j of the random numbers belongs to the
    // j-th name. With the same seed, giving the fields in another order therefore hands them other
    // draws.
    nb::list names = nb::steal<nb::list>(PySequence_List(distributions.ptr()));
    const std::size_t k = names.size();
    nb::object u = attr_of(rng, "random")(nb::make_tuple(n_t, n_p, n_mc, k));
    nb::object all = nb::steal(PySlice_New(nullptr, nullptr, nullptr));
    // Private copies of every field's samples: a ppf may return (and later
    // free) an array of its own, and later ppf calls and every evaluation run
    // Python code.
    std::vector<std::vector<double>> samples;
    samples.reserve(k);
    for (std::size_t j = 0; j < k; ++j) {
        nb::object name = names[j];
        nb::object distribution = item(distributions, name);
        nb::object ppf = nb::steal(PyObject_GetAttrString(distribution.ptr(), "ppf"));
        if (!ppf.is_valid()) {
            // A missing attribute is turned into the ValueError below; an error of another kind,
            // raised by a property for instance, passes through as it is.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
            PyErr_Clear();
            raise_value_error("Distribution for '" + py_str(name) +
                              "' must expose ppf (use pelorand.analysis.uncertainty.Distribution).");
        }
        nb::object np = numpy();
        // ppf gets the uniform numbers of its field in one array of shape (n_T, n_P, n_mc) and
        // must answer with that shape. asarray also accepts a list or integers and converts them
        // to float64.
        nb::object values = np.attr("asarray")(ppf(item(u, nb::make_tuple(all, all, all, j))),
                                               "dtype"_a = np.attr("float64"));
        // One value per sample, or the sample indices below would read past them.
        const nb::object expected = nb::make_tuple(n_t, n_p, samples_per_point);
        auto wrong_shape = [&](nb::handle shape) {
            const std::string name_text = py_str(name);
            raise_value_error("Distribution for '" + name_text + "' returned values of shape " + py_str(shape) +
                              " from ppf; expected one per sample, (" + std::to_string(n_t) + ", " +
                              std::to_string(n_p) + ", " + std::to_string(samples_per_point) + ").");
        };
        nb::object shape = attr_of(values, "shape");
        // An exact match is demanded: with n_mc = 100, a result of shape (n_T, n_P, 1) would
        // broadcast in NumPy but holds too few values for the flat index of overrides_of.
        if (!py_compare(shape, expected, Py_EQ)) wrong_shape(shape);
        std::vector<double>& copy = samples.emplace_back();
        reserve_for(copy, static_cast<double>(n_t) * static_cast<double>(n_p) * static_cast<double>(samples_per_point),
                    "the samples of '" + py_str(name) + "'");
        // Taken after the last call that may run Python code (showing the
        // name may), and checked again: that code can resize the array.
        const Float64View view(values);
        nb::object view_shape = view_shape_of(view);
        if (!py_compare(view_shape, expected, Py_EQ)) wrong_shape(view_shape);
        copy.assign(view.data(), view.data() + view.size());
    }
    auto overrides_of = [&](std::size_t i, std::size_t j, std::size_t m) {
        nb::dict overrides;
        // Flat position of sample m at point (i, j), with the sample index running fastest. With
        // n_p = 6 and 100 samples, i = 2, j = 3, m = 7 gives (2 * 6 + 3) * 100 + 7 = 1507.
        const std::size_t at = (i * n_p + j) * samples_per_point + m;
        for (std::size_t f = 0; f < k; ++f) overrides[names[f]] = nb::float_(samples[f][at]);
        return overrides;
    };

    const nb::object coarse_flag = nb::bool_(py_truth(coarse));
    const nb::object constraint_names = g_module.get("_CONSTRAINT_NAMES");
    std::vector<double> map(n_t * n_p, 0.0);
    std::size_t n_runs = 0;
    if (py_compare(workers, nb::int_(0), Py_EQ)) {
        for (std::size_t i = 0; i < n_t; ++i) {
            for (std::size_t j = 0; j < n_p; ++j) {
                std::size_t n_ok = 0;
                for (std::size_t m = 0; m < samples_per_point; ++m) {
                    nb::object counts = g_module.get("_evaluate_point_overrides")(
                        base, nb::float_(t_axis.values[i]), nb::float_(p_axis.values[j]), coarse_flag,
                        overrides_of(i, j, m));
                    ++n_runs;
                    if (counts_safe(counts, constraint_names)) ++n_ok;
                }
                // 95 safe runs of 100 give 0.95, which still passes a threshold of 0.95 in
                // robust_boundary.
                map[i * n_p + j] = static_cast<double>(n_ok) / static_cast<double>(samples_per_point);
            }
        }
    } else {
        nb::object dump = attr_of(base, "model_dump")("mode"_a = "json");
        // One task per sample, not per point: the default arguments put 21 * 6 * 100 = 12600
        // tuples in memory, each with its own overrides dict.
        std::vector<nb::object> tasks;
        reserve_for(tasks, static_cast<double>(n_t) * static_cast<double>(n_p) * static_cast<double>(samples_per_point),
                    "the tasks of the Monte-Carlo samples");
        for (std::size_t i = 0; i < n_t; ++i) {
            for (std::size_t j = 0; j < n_p; ++j) {
                for (std::size_t m = 0; m < samples_per_point; ++m) {
                    tasks.push_back(nb::make_tuple(dump, nb::float_(t_axis.values[i]), nb::float_(p_axis.values[j]),
                                                   coarse_flag, overrides_of(i, j, m)));
                }
            }
        }
        nb::list results = run_pool(workers, g_module.get("_worker_robust_point"), tasks);
        n_runs = results.size();
        std::size_t at = 0;
        for (std::size_t cell = 0; cell < n_t * n_p; ++cell) {
            std::size_t n_ok = 0;
            for (std::size_t m = 0; m < samples_per_point; ++m) {
                // Tasks were queued by temperature, pressure and sample, so the running index
                // moves through blocks of samples_per_point results: with 100 samples, cell 2
                // takes results 200 to 299.
                if (counts_safe(results[at++], constraint_names)) ++n_ok;
            }
            map[cell] = static_cast<double>(n_ok) / static_cast<double>(samples_per_point);
        }
    }
    std::copy(map.begin(), map.end(), data_of<double>(prob, n_t, n_p));

    // One object serves both the boundary and the metadata, so the reported threshold is the one
    // applied.
    const nb::object threshold = g_module.get("_ROBUST_PROBABILITY");
    nb::list boundary = robust_boundary(map, t_axis, p_axis, py_float(threshold));

    nb::dict metadata;
    metadata["n_runs"] = nb::int_(n_runs);
    metadata["n_mc"] = n_mc;
    metadata["seed"] = seed;
    metadata["coarse"] = coarse_flag;
    metadata["robust_threshold"] = threshold;
    metadata["parameter_fields"] = names;
    metadata["formulation"] = attr_of(base, "formulation_name");
    metadata["parallel"] = workers;
    return g_module.get("RobustDesignSpaceResult")("T_grid"_a = t_axis.array, "P_grid"_a = p_axis.array,
                                                   "feasible_probability"_a = prob,
                                                   "robust_boundary"_a = boundary, "metadata"_a = metadata);
}

}  // namespace

void define_scans(nb::module_& m) {
    // none() lets None reach the function, whose own checks then word the error, for example the
    // one from scan_range. The help text repeats numbers that follow from the defaults, so change
    // both together: (0 + 40) / 0.5 + 1 = 81 temperatures and (30 - 5) / 0.5 + 1 = 51 pressures.
    m.def("compute_quendal", &compute_quendal, "base"_a.none(),
          "T_shelf_range"_a.none() = nb::make_tuple(-40.0, 0.0, 0.5),
          "P_range"_a.none() = nb::make_tuple(5.0, 30.0, 0.5), "coarse"_a.none() = true, "parallel"_a.none() = 0,
          "Design space of base over shelf temperature (°C) x chamber pressure (Pa).\n\n"
          "Both ranges are (lo, hi, step), hi included when it lies on the grid; the defaults give 81 x 51 =\n"
          "4131 points. Every point is one primary-drying run on a copy of base (see _evaluate_point), with\n"
          "the coarse solver settings unless coarse is false; a point is feasible when it violates none of\n"
          "\"collapse\", \"meltback\", \"condenser_overload\" and \"choked_flow\". parallel > 0 runs the points\n"
          "in that many worker processes (started afresh: guard a script's top level with\n"
          "`if __name__ == \"__main__\":`); serial and pooled scans of a deterministic model give the same\n"
          "result. Errors are not caught: the first failing point (in scan order) aborts the scan.\n\n"
          "Deliberate rules (worth knowing when reading a result):\n"
          "- A model result without a safety summary, or without a constraint in it, counts as safe.\n"
          "- A constraint's boundary has one point per shelf temperature whose lowest pressure is safe for\n"
          "  it and a higher pressure is not: a row unsafe already at the lowest pressure gives no point\n"
          "  (even where it turns safe at higher pressures), and only the first safe-to-unsafe step counts.\n"
          "  With sensible inputs choked flow limits only the lowest pressures, so its boundary is often\n"
          "  empty, and an overloaded condenser is often overloaded at every pressure of a warm row.\n"
          "- The boundary pressure is the grid pressure at round(k - 0.5), k the first unsafe index, with\n"
          "  halves rounded to even: the last safe pressure when k is odd, the first unsafe one when k is\n"
          "  even (not a midpoint).\n\n"
          "metadata: n_T, n_P, n_runs, coarse, constraints, feasible_fraction (4 decimals), formulation,\n"
          "parallel.");
    // A point costs n_mc runs here, and the default steps are coarser: 40 / 2 + 1 = 21
    // temperatures and 25 / 5 + 1 = 6 pressures.
    m.def("robust_quendal", &robust_quendal, "base"_a.none(), "parameter_distributions"_a.none(),
          "n_mc"_a.none() = 100, "T_shelf_range"_a.none() = nb::make_tuple(-40.0, 0.0, 2.0),
          "P_range"_a.none() = nb::make_tuple(5.0, 30.0, 5.0), "coarse"_a.none() = true,
          "seed"_a.none() = nb::none(), "parallel"_a.none() = 0,
          "Probability that each operating point is safe when the input fields named in\n"
          "parameter_distributions are uncertain.\n\n"
          "Each of the n_mc samples of a grid point sets those fields to draws of their distribution (only\n"
          "its vectorised inverse CDF ppf is used) and runs the model once. All random numbers come from one\n"
          "numpy default_rng(seed).random((n_T, n_P, n_mc, k)) call made before any run, so serial and\n"
          "pooled scans (parallel worker processes) see the same samples and give the same map. The defaults\n"
          "make 21 x 6 x 100 = 12600 runs.\n\n"
          "robust_boundary: for each shelf temperature, the last scanned pressure before the first one whose\n"
          "probability is below 0.95 (exactly 0.95 counts as robust). Unlike compute_quendal's boundaries, a\n"
          "row already below 0.95 at its lowest pressure still gives a point: that lowest pressure. Pressures\n"
          "after the first crossing are not examined.\n\n"
          "metadata: n_runs, n_mc, seed, coarse, robust_threshold, parameter_fields, formulation, parallel.");
}

}  // namespace pelorand::quendal
