// pelorand._commoncheck: exposes the shared C++ helpers to the test suite so
// each can be checked against the interpreter and NumPy directly. Not part of
// the public API.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "common/module.hpp"
#include "common/arrays.hpp"
#include "common/format.hpp"
#include "common/numpy_compat.hpp"
#include "common/interrupt.hpp"
#include "common/plain_function.hpp"
#include "common/pyhelpers.hpp"
#include "common/pyobjects.hpp"

namespace nb = nanobind;
using namespace nb::literals;
using namespace pelorand;

namespace {
ModuleNamespace g_module;

// A plain built-in function whose body throws one of nanobind's typed errors.
nb::object plain_raiser(PyObject* args, PyObject* kwargs) {
    PyObject* kind = nullptr;
    static const char* names[] = {"kind", nullptr};
    parse_arguments(args, kwargs, "O:plain_raiser", names, &kind);
    const std::string k = nb::cast<std::string>(nb::handle(kind));
    if (k == "index") throw nb::index_error("index boom");
    if (k == "type") throw nb::type_error("type boom");
    if (k == "memory") throw std::bad_alloc();
    if (k == "sized memory") out_of_memory("a test block", 1e12);
    fail(ErrorKind::Key, "key boom");
}
PyMethodDef plain_raiser_def = {"plain_raiser", nullptr, 0, "plain_raiser($module, kind)\n--\n\nRaises."};

PyObject* exception_type(const std::string& kind) {
    if (kind == "ValueError") return PyExc_ValueError;
    if (kind == "ZeroDivisionError") return PyExc_ZeroDivisionError;
    if (kind == "IndexError") return PyExc_IndexError;
    if (kind == "OverflowError") return PyExc_OverflowError;
    if (kind == "TypeError") return PyExc_TypeError;
    if (kind == "RuntimeError") return PyExc_RuntimeError;
    raise_value_error("unknown exception kind " + kind);
}

ErrorKind error_kind(const std::string& kind) {
    if (kind == "ValueError") return ErrorKind::Value;
    if (kind == "ZeroDivisionError") return ErrorKind::ZeroDivision;
    if (kind == "KeyError") return ErrorKind::Key;
    if (kind == "IndexError") return ErrorKind::Index;
    if (kind == "OverflowError") return ErrorKind::Overflow;
    if (kind == "TypeError") return ErrorKind::Type;
    return ErrorKind::Runtime;
}
}  // namespace

PELORAND_MODULE(_commoncheck, m) {
    install_error_translator();
    g_module.bind(m);

    m.def("raise_bad_alloc", [](bool sized) {
        if (sized) out_of_memory("a test block", 1e12);
        throw std::bad_alloc();
    });
    m.def("py_repr", [](double x) { return py_repr(x); });
    m.def("repr_double", [](double x) { return repr_double(x); });
    m.def("py_format", [](double x, const std::string& fmt) { return py_format(x, fmt.c_str()); });
    m.def("py_float", [](nb::handle o) { return py_float(o); });
    m.def("as_number", [](nb::handle o) { return as_number(o); });
    m.def("py_truth", [](nb::handle o) { return py_truth(o); });
    m.def("py_round", [](double x, int nd) { return py_round(x, nd); });
    m.def("int_from_double", [](double x) { return int_from_double(x); });
    m.def("div_checked", [](double a, double b) { return div_checked(a, b); });
    m.def("mod_checked", [](double a, double b) { return mod_checked(a, b); });
    m.def("floordiv_checked", [](double a, double b) { return floordiv_checked(a, b); });
    m.def("divmod_checked", [](double a, double b) {
        const FloorDivision r = divmod_checked(a, b);
        return nb::make_tuple(r.quotient, r.remainder);
    });
    m.def("pow_checked", [](double a, double b) { return pow_checked(a, b); });
    m.def("log_checked", [](double x) { return log_checked(x); });
    m.def("log_base_checked", [](double x, double base) { return log_checked(x, base); });
    m.def("log10_checked", [](double x) { return log10_checked(x); });
    m.def("sqrt_checked", [](double x) { return sqrt_checked(x); });
    m.def("exp_checked", [](double x) { return exp_checked(x); });
    m.def("acos_checked", [](double x) { return acos_checked(x); });
    m.def("asin_checked", [](double x) { return asin_checked(x); });
    m.def("atanh_checked", [](double x) { return atanh_checked(x); });
    m.def("sin_checked", [](double x) { return sin_checked(x); });
    m.def("cos_checked", [](double x) { return cos_checked(x); });
    m.def("tan_checked", [](double x) { return tan_checked(x); });
    // A kernel error naming a Python operation on which the interpreter does
    // not fail: its own text is what reaches Python.
    m.def("raise_operation_error", [](const std::string& kind, const std::string& msg, double a, double b) {
        fail(error_kind(kind), msg, PyOperation::TrueDivide, a, b);
    });

    m.def("raise_python", [](const std::string& kind, const std::string& msg) { raise(exception_type(kind), msg); });
    m.def("raise_key_error", [](nb::handle key) { raise_key_error(key); });
    m.def("raise_kernel_error", [](const std::string& kind, const std::string& msg) { fail(error_kind(kind), msg); });

    m.def("lookup", [](const std::string& name) {
        // Test hook: the names it may look up, as literals.
        static const char* const known[] = {"some_setting", "no_such_name"};
        for (const char* k : known) {
            if (name == k) return g_module.get(k);
        }
        raise_value_error("lookup() accepts only test names");
    });
    m.def("import_now", [](const std::string& name) { return import_now(name.c_str()); });
    m.def("warn", [](nb::handle category, const std::string& msg) { warn(category.ptr(), msg); });

    m.def("np_sum", [](nb::handle values) {
        Float64View v(values);
        return np_sum(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    });
    m.def("np_mean", [](nb::handle values) {
        Float64View v(values);
        return np_mean(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    });
    m.def("np_argmax", [](nb::handle values) {
        Float64View v(values);
        return np_argmax(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    });
    m.def("np_argmin", [](nb::handle values) {
        Float64View v(values);
        return np_argmin(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    });
    m.def("np_linspace", [](double a, double b, std::size_t n) { return to_numpy(np_linspace(a, b, n)); });
    m.def("matrix", [](std::size_t rows, std::size_t cols) {
        std::vector<double> v(rows * cols);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
        return to_numpy(std::move(v), rows, cols);
    });

    // Python's built-ins on float lists.
    m.def("builtin_sum", [](nb::handle values) {
        Float64View v(values);
        return py_sum(v.data(), v.size());
    });
    m.def("builtin_max", [](nb::handle values) {
        Float64View v(values);
        return builtin_max(v.data(), v.size());
    });
    m.def("builtin_min", [](nb::handle values) {
        Float64View v(values);
        return builtin_min(v.data(), v.size());
    });
    m.def("py_ceil", [](double x) { return py_ceil(x); });
    m.def("py_round_int", [](double x) { return py_round_int(x); });
    m.def("np_arange", [](double a, double b, double step) { return to_numpy(np_arange(a, b, step)); });

    // Python-object helpers.
    m.def("import_from", [](const std::string& module, const std::string& name) {
        return import_from(import_now(module.c_str()), name.c_str());
    });
    m.def("unpack3", [](nb::handle value) {
        auto three = unpack<3>(value);
        return nb::make_tuple(three[0], three[1], three[2]);
    }, "value"_a.none());

    // A loop of `seconds` that calls no Python code: with the GIL released
    // and checking for signals, or (hold_gil) holding it with SignalPoll.
    m.def("busy_loop", [](double seconds, bool hold_gil) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        volatile double sink = 0.0;
        auto spin = [&](Checkpoint& check) {
            while (std::chrono::steady_clock::now() < end) {
                for (int i = 0; i < 1000; ++i) sink = sink + 1.0;
                check();
            }
        };
        if (hold_gil) {
            SignalPoll poll;
            spin(poll);
        } else {
            ReleasedGil gil;
            spin(gil);
        }
        return static_cast<double>(sink);
    });

    add_plain_function<plain_raiser>(m, &plain_raiser_def);

    m.def("documented", [](nb::handle x) { return x; }, "x"_a.none(), "Returns x.");
}
