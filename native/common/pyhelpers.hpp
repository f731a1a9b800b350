// Python-facing helpers shared by every extension module: Python's display of
// numbers, Python's exceptions, Python's conversions, call-time name lookup,
// warnings and logging. Modules must behave like plain Python code to their
// callers, so these wrap the interpreter's own routines wherever one exists.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>  // py_str/py_repr cast to std::string

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/allocation.hpp"
#include "common/errors.hpp"
#include "common/format.hpp"
#include "common/pyarith.hpp"
#include "common/python_errors.hpp"

namespace pelorand {
namespace nb = nanobind;

// ---------------------------------------------------------------- exceptions

[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw nb::python_error();
}
[[noreturn]] inline void raise_value_error(const std::string& m) { raise(PyExc_ValueError, m); }
// A ZeroDivisionError of the module's own wording; a failing division of
// Python's is div_checked's (or PyNumber_TrueDivide's) error.
[[noreturn]] inline void raise_zero_division(const std::string& m) { raise(PyExc_ZeroDivisionError, m); }
[[noreturn]] inline void raise_index_error(const std::string& m) { raise(PyExc_IndexError, m); }
[[noreturn]] inline void raise_overflow_error(const std::string& m) { raise(PyExc_OverflowError, m); }
[[noreturn]] inline void raise_type_error(const std::string& m) { raise(PyExc_TypeError, m); }
[[noreturn]] inline void raise_runtime_error(const std::string& m) { raise(PyExc_RuntimeError, m); }
// KeyError(key) with the key object itself (set_key_error).
[[noreturn]] inline void raise_key_error(nb::handle key) {
    set_key_error(key.ptr());
    throw nb::python_error();
}
[[noreturn]] inline void raise_key_error(const std::string& key) { raise_key_error(nb::str(key.c_str())); }

// MemoryError for a failed allocation: a sized message (OutOfMemory) as it
// stands, never the standard library's bare "std::bad_alloc".
inline void set_memory_error(const std::bad_alloc& e) {
    const bool sized = dynamic_cast<const OutOfMemory*>(&e) != nullptr;
    PyErr_SetString(PyExc_MemoryError, sized ? e.what() : "not enough memory");
}

// Call once in every NB_MODULE so kernel Errors surface as Python exceptions.
inline void install_error_translator() {
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const Error& e) {
            set_python_error(e);
        } catch (const std::bad_alloc& e) {
            set_memory_error(e);
        }
    });
}

// ------------------------------------------------------------------- display

// repr() of a float: 0 -> "0.0", 1e-5 -> "1e-05", "nan", "inf".
inline std::string py_repr(double x) {
    char* text = PyOS_double_to_string(x, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (!text) throw nb::python_error();
    std::string out(text);
    PyMem_Free(text);
    return out;
}

// format(value, fmt), e.g. py_format(x, ".3f"): the interpreter's own
// formatter, so rounding and nan/inf text are exactly Python's.
inline std::string py_format(nb::handle value, const char* fmt) {
    nb::object text = nb::steal(PyObject_Format(value.ptr(), nb::str(fmt).ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return nb::cast<std::string>(text);
}

inline std::string py_format(double x, const char* fmt) {
    nb::object value = nb::steal(PyFloat_FromDouble(x));
    return py_format(value, fmt);
}

inline std::string py_str(nb::handle obj) {
    nb::object text = nb::steal(PyObject_Str(obj.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return nb::cast<std::string>(text);
}

inline std::string py_repr(nb::handle obj) {
    nb::object text = nb::steal(PyObject_Repr(obj.ptr()));
    if (!text.is_valid()) throw nb::python_error();
    return nb::cast<std::string>(text);
}

// --------------------------------------------------------------- conversions

// float(obj): numeric strings convert, "abc" -> ValueError, None -> TypeError.
inline double py_float(nb::handle obj) {
    // An exact float is its own float(): no reference to take and drop.
    if (PyFloat_CheckExact(obj.ptr())) return PyFloat_AS_DOUBLE(obj.ptr());
    nb::object f = nb::steal(PyNumber_Float(obj.ptr()));
    if (!f.is_valid()) throw nb::python_error();
    return PyFloat_AS_DOUBLE(f.ptr());
}

// A number used in arithmetic: ints and floats (anything with __float__ or
// __index__); a str fails with TypeError as it would in a Python expression.
inline double as_number(nb::handle obj) {
    double v = PyFloat_AsDouble(obj.ptr());
    if (v == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return v;
}

inline bool py_truth(nb::handle obj) {
    int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// round(x, ndigits) with Python's correctly rounded result.
inline double py_round(double x, int ndigits) {
    nb::object f = nb::steal(PyFloat_FromDouble(x));
    nb::object r = f.attr("__round__")(ndigits);
    return PyFloat_AsDouble(r.ptr());
}

// ------------------------------------------------- Python numbers handed back

// sum(values) of floats as Python returns it: the int 0 for an empty list.
inline nb::object py_sum(const double* x, std::size_t n) {
    if (n == 0) return nb::int_(0);
    return nb::float_(builtin_sum(x, n));
}
inline nb::object py_sum(const std::vector<double>& v) { return py_sum(v.data(), v.size()); }

// An int object from a whole-number double (any size, as Python's int).
inline nb::object int_from_whole(double whole) {
    check_integral_conversion(whole);
    PyObject* v = PyLong_FromDouble(whole);
    if (!v) throw nb::python_error();
    return nb::steal(v);
}
// math.ceil(x) and round(x) of a float, as Python ints.
inline nb::object py_ceil(double x) { return int_from_whole(ceil_checked(x)); }
inline nb::object py_round_int(double x) { return int_from_whole(round_half_even(x)); }

// -------------------------------------------------------- call-time lookup

// An interned Python str for a C string literal, created once per literal and
// kept for the life of the process (hot paths look names up without building
// and hashing a new string each time). Call only with string literals.
inline nb::handle interned(const char* literal) {
    static std::unordered_map<const char*, PyObject*> cache;
    auto it = cache.find(literal);
    if (it != cache.end()) return it->second;
    PyObject* s = PyUnicode_InternFromString(literal);
    if (!s) throw nb::python_error();
    cache.emplace(literal, s);
    return s;
}

// getattr(obj, literal) through the interned name.
inline nb::object attr_of(nb::handle obj, const char* literal) {
    PyObject* v = PyObject_GetAttr(obj.ptr(), interned(literal).ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

// globals[name] of a module's namespace `globals` (a dict), with Python's
// NameError when it is missing. name must be a string literal (see interned()).
inline nb::object global_in(nb::handle globals, const char* name) {
    PyObject* v = PyDict_GetItemWithError(globals.ptr(), interned(name).ptr());
    if (!v) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw nb::python_error();
    }
    return nb::borrow(v);
}

// A strong reference the C++ code of a module keeps to an object of the
// module initialised last: its namespace, a class it made, a type it checks
// against. A module imported again after `del sys.modules[name]` sets it
// anew; the earlier object is released when that initialisation succeeds and
// put back when it fails (end_reference_binding), so the module holds what
// its latest import made and nothing of the imports before. Owned, so that
// the earlier module's functions stay safe when that module is gone; never
// released at exit, since a static's destructor runs after the interpreter.
class ModuleReference {
public:
    void set(nb::handle value) {
        if (initialising()) {
            replaced().push_back({this, obj_});  // the earlier one, kept until the initialisation ends
            obj_ = Py_NewRef(value.ptr());
        } else {
            Py_XSETREF(obj_, Py_NewRef(value.ptr()));
        }
    }
    PyObject* ptr() const { return obj_; }
    nb::handle get() const { return obj_; }

    // The references the module initialisation under way (per extension
    // module) set, each with the object it replaced.
    struct Replaced {
        ModuleReference* ref;
        PyObject* earlier;
    };
    static std::vector<Replaced>& replaced() {
        static std::vector<Replaced> made;
        return made;
    }
    // Whether the module's initialisation (PELORAND_MODULE) is under way.
    static bool& initialising() {
        static bool under_way = false;
        return under_way;
    }

private:
    friend void end_reference_binding(bool succeeded) noexcept;
    PyObject* obj_ = nullptr;
};

// A module's global namespace, looked up on every call so monkeypatched or
// replaced names are honoured (a pointer captured at import would not be).
// One per module, a static bound in the module's initialisation to the
// namespace of the module initialised last (see ModuleReference).
class ModuleNamespace {
public:
    void bind(nb::module_& m) { dict_.set(PyModule_GetDict(m.ptr())); }
    // name must be a string literal (see interned()).
    nb::object get(const char* name) const { return global_in(dict_.get(), name); }
    nb::dict dict() const { return nb::borrow<nb::dict>(dict_.get()); }

private:
    ModuleReference dict_;
};

// When a module's initialisation ends: the objects it replaced are released
// (it succeeded) or put back (it failed).
inline void end_reference_binding(bool succeeded) noexcept {
    auto& made = ModuleReference::replaced();
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        if (succeeded) {
            Py_XDECREF(it->earlier);
        } else {
            Py_XDECREF(it->ref->obj_);
            it->ref->obj_ = it->earlier;
        }
    }
    made.clear();
    ModuleReference::initialising() = false;
}

// ------------------------------------------------------------- comparisons

// a <op> b with Python's rich comparison (Py_LT, Py_LE, Py_EQ, ...); a
// comparison Python cannot make raises its TypeError.
inline bool py_compare(nb::handle a, nb::handle b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// obj == literal with Python's equality (literal: a string literal).
inline bool py_equals(nb::handle obj, const char* literal) { return py_compare(obj, interned(literal), Py_EQ); }

// ---------------------------------------------- the module's own operations
// A module keeps its own function objects in a dict in its namespace. An
// operation fetched at call time (from the module, a class or an instance) is
// still the module's own when it is one of those objects, or a method bound
// to one; the caller can then run the C++ kernel directly instead of going
// through the interpreter. A patched or overridden operation is called.
constexpr const char* kOwnOperations = "_native_operations";

inline void register_own_operations(nb::module_& m, nb::dict own) { m.attr(kOwnOperations) = own; }

namespace detail {
// dict[name], or an invalid handle when it is absent (or dict is an invalid
// handle: a module without a registry).
inline nb::object dict_entry(nb::handle dict, const char* name) {
    if (!dict.is_valid()) return nb::object();
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), interned(name).ptr());
    if (!found) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return nb::borrow(found);
}
}  // namespace detail

// fn is the operation registered as `name` in registry (a dict of own
// operations; an invalid handle holds none), or a method bound to it.
inline bool is_registered_operation(nb::handle registry, nb::handle fn, const char* name) {
    // A strong reference: the getattr below can run Python code that empties
    // or replaces the registry.
    nb::object own = detail::dict_entry(registry, name);
    if (!own.is_valid()) return false;
    if (fn.ptr() == own.ptr()) return true;
    PyObject* func = PyObject_GetAttr(fn.ptr(), interned("__func__").ptr());
    if (!func) {
        PyErr_Clear();
        return false;
    }
    const bool same = func == own.ptr();
    Py_DECREF(func);
    return same;
}

inline bool is_own_operation(const ModuleNamespace& ns, nb::handle fn, const char* name) {
    return is_registered_operation(ns.get(kOwnOperations), fn, name);
}

// The registry of another compiled module's own operations, or an invalid
// handle for a module without one (a fake in sys.modules).
inline nb::object operations_of(nb::handle module) {
    PyObject* own = PyObject_GetAttr(module.ptr(), interned(kOwnOperations).ptr());
    if (!own) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
        PyErr_Clear();
        return nb::object();
    }
    nb::object registry = nb::steal(own);
    if (!PyDict_Check(own)) return nb::object();
    return registry;
}

// The same question about another compiled module found at call time (a
// service imported inside a function): is fn the very operation `name` that
// module registered? A module without the registry (a fake in sys.modules)
// has none.
inline bool is_operation_of(nb::handle module, nb::handle fn, const char* name) {
    nb::object own = detail::dict_entry(operations_of(module), name);
    return own.is_valid() && own.ptr() == fn.ptr();
}

// sys.modules[name] (whatever is there, None included), or an invalid handle
// when it is not there; nothing is imported. The call-time lookup of a
// module: never through PyImport_GetModuleDict, which aborts the process once
// the interpreter has dropped sys.modules at exit, while an object kept alive
// into the last collection (by a sys.monitoring callback, say) may still
// call us; PyImport_GetModule raises Python's own RuntimeError("unable to
// get sys.modules") then, as an import statement there does.
inline nb::object imported_module(nb::handle name) {
    PyObject* m = PyImport_GetModule(name.ptr());
    if (!m) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return nb::steal(m);
}

// The own operations of the compiled service module `module` (a string
// literal), found in sys.modules: an invalid handle when it has not been
// imported, since its operations cannot then be what a caller found. Not
// imported here, so a caller of a replaced service does not load it.
inline nb::object service_operations(const char* module) {
    nb::object service = imported_module(interned(module));
    if (!service.is_valid()) return nb::object();
    return operations_of(service);
}

// obj's type is the compiled service's class that defines the operation
// `name` itself (not a subclass, whose attribute lookups may run Python
// code): that class's own dict holds the registered operation.
inline bool is_instance_of_service_class(const char* module, nb::handle obj, const char* name) {
    nb::object own = detail::dict_entry(service_operations(module), name);
    if (!own.is_valid()) return false;
    nb::object defined = detail::dict_entry(Py_TYPE(obj.ptr())->tp_dict, name);
    return defined.is_valid() && defined.ptr() == own.ptr();
}

// Import at call time (honours fakes or None placed in sys.modules).
inline nb::object import_now(const char* name) { return nb::module_::import_(name); }

// ------------------------------------------------------- warnings, logging

// The start of the file name of the code of the Python functions in front of
// the compiled modules' functions (pelorand._protocol), which goes on with
// the module's (and class's) name.
constexpr const char* kCompiledFilePrefix = "<compiled ";

// Whether the str s starts with the ASCII text prefix and goes on after it
// (reads characters only: no Python code, no allocation).
inline bool starts_with_ascii(PyObject* s, const char* prefix) {
    if (!PyUnicode_Check(s)) return false;
    const Py_ssize_t n = static_cast<Py_ssize_t>(std::strlen(prefix));
    if (PyUnicode_GET_LENGTH(s) <= n) return false;
    const int kind = PyUnicode_KIND(s);
    const void* data = PyUnicode_DATA(s);
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (PyUnicode_READ(kind, data, i) != static_cast<Py_UCS4>(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// The stack level that reaches `stacklevel` frames up past the frames of
// those functions: they run their own one-line body, which passes the call
// on, on Python 3.11 and 3.12 and under a profiler, where otherwise the call
// goes to the binding directly.
inline int stacklevel_past_compiled(int stacklevel) {
    int walked = 0, counted = 0;
    PyFrameObject* frame = PyEval_GetFrame();
    Py_XINCREF(frame);
    while (frame && counted < stacklevel) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        const bool compiled = starts_with_ascii(code->co_filename, kCompiledFilePrefix);
        Py_DECREF(code);
        ++walked;
        if (!compiled) ++counted;
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    Py_XDECREF(frame);
    return walked + (stacklevel - counted);
}

// From a function called directly by user code, stacklevel 1 here points the
// warning at the caller's line (Python's stacklevel=2 in a pure function).
inline void warn(PyObject* category, const std::string& message, int stacklevel = 1) {
    if (PyErr_WarnEx(category, message.c_str(), stacklevel_past_compiled(stacklevel)) < 0) {
        throw nb::python_error();
    }
}

inline nb::object get_logger(const char* name) {
    return nb::module_::import_("logging").attr("getLogger")(name);
}

}  // namespace pelorand
