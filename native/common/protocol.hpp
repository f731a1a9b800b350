// Python's object protocol for the functions and classes a module defines
// with nanobind.
//
// A nanobind function neither pickles nor shows a signature, reports a wrong
// call with its own "incompatible function arguments" text, and is invisible
// to the tools that look for functions (unittest.mock's autospec, weak
// references); a nanobind class constructs its instances through a pointer to
// its first __init__ and cannot be defined twice; a nanobind instance neither
// copies, pickles nor takes a weak reference. A Python module does all of
// that, so PELORAND_MODULE (common/module.hpp) ends every module's
// initialisation with
//
//     finish_module(m);
//
// (a module may call it earlier as well, where its own set-up needs the
// function objects it ends with; a second call changes nothing already done),
// which puts a Python function (pelorand._protocol) in place of each function
// and method the module defined (module functions, static and instance
// methods, double-underscore methods included). The
// function has the binding's parameters and defaults, the docstring as
// written, the module's name and the annotations given with annotate(); a
// static method sits in its class as a staticmethod. Its code, one line that
// passes the arguments on to the binding, read as a global name from globals
// of the function's own, names the module (and class) in its file name,
// "<compiled pelorand.x.Cls>", so profilers and tracebacks tell functions of
// the same name apart.
//
// A call of the function runs that line on every Python, as any Python
// function's call does: the interpreter binds the arguments to the
// parameters (a wrong call gets its own TypeError before the binding is
// reached) and gives the call a frame of its own, which profilers, samplers
// that read the stack from outside, tracebacks and debuggers show; assigning
// __code__, __defaults__ or __kwdefaults__, or changing __kwdefaults__ in
// place, changes what calls do.
//
// The module's own-operation table (register_own_operations) is updated to
// the functions, so fast paths that recognise their own operations by
// identity stay fast.
//
// A class is declared with bind_class (like nb::class_): constructing it
// calls the __init__ the class has at that moment, as type.__call__ does,
// and a module imported a second time (after del sys.modules[name]) defines
// its methods afresh on the class nanobind already holds. A public class gets
// Python's instance protocol from its declaration and one call: its
// attributes (the instance __dict__ and a subclass's __slots__) are its
// state, so copy, deep copy and pickle work as for a Python class, and
// instances take weak references. Its __init__ and __setstate__ take
// nb::handle self and give the instance its C++ object with
// construct_instance, so they may run again on a built instance, as a
// Python class's do:
//
//     auto cls = bind_class<Solver>(m, "Solver", nb::dynamic_attr(), nb::is_weak_referenceable());
//     instance_state(cls, {"_cache"});  // _cache: a container that restores empty
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/pyhelpers.hpp"

namespace pelorand {
namespace nb = nanobind;

namespace detail {

// The raised exception, kept aside while other Python code runs.
class SavedError {
public:
    SavedError() {
#if PY_VERSION_HEX >= 0x030C0000
        exc_ = PyErr_GetRaisedException();
#else
        PyErr_Fetch(&type_, &exc_, &tb_);
        PyErr_NormalizeException(&type_, &exc_, &tb_);
        if (tb_ && exc_) PyException_SetTraceback(exc_, tb_);
#endif
    }
    PyObject* value() const { return exc_; }
    void restore() {
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc_);
#else
        PyErr_Restore(type_, exc_, tb_);
        type_ = tb_ = nullptr;
#endif
        exc_ = nullptr;
    }
    ~SavedError() {
        Py_XDECREF(exc_);
#if PY_VERSION_HEX < 0x030C0000
        Py_XDECREF(type_);
        Py_XDECREF(tb_);
#endif
    }
    SavedError(const SavedError&) = delete;
    SavedError& operator=(const SavedError&) = delete;

private:
    PyObject* exc_ = nullptr;
#if PY_VERSION_HEX < 0x030C0000
    PyObject* type_ = nullptr;
    PyObject* tb_ = nullptr;
#endif
};

inline nb::object protocol_helper(const char* name) {
    return attr_of(nb::module_::import_("pelorand._protocol"), name);
}

// The binding a compiled function calls: the one global name of its code,
// read from the function's own globals (borrowed; null when it is gone).
inline PyObject* body_of(PyObject* fn) {
    static PyObject* const name = PyUnicode_InternFromString("__pelorand_body");
    PyObject* globals = PyFunction_GET_GLOBALS(fn);
    return PyDict_Check(globals) ? PyDict_GetItemWithError(globals, name) : nullptr;
}

// Runs a C entry that may call back into Python under the interpreter's
// recursion limit, so a cycle through such entries (a class whose __init__
// is the class) raises RecursionError where it would otherwise overflow the
// C stack. The
// interpreter's count costs two calls into it; the first levels of nesting
// of this module's entries, which cannot overflow the stack, are counted
// here instead (the GIL is held while they run).
class RecursionGuard {
public:
    RecursionGuard() {
        if (++nesting() > kCountedHere) {
            guarded_ = true;
            entered_ = Py_EnterRecursiveCall(" while calling a Python object") == 0;
        }
    }
    ~RecursionGuard() {
        if (guarded_ && entered_) Py_LeaveRecursiveCall();
        --nesting();
    }
    explicit operator bool() const { return !guarded_ || entered_; }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;

private:
    static constexpr int kCountedHere = 32;
    static int& nesting() {
        static int depth = 0;
        return depth;
    }
    bool guarded_ = false, entered_ = false;
};

// Whether obj is a compiled function: a Python function whose code is the
// one-line forward made by pelorand._protocol (its file name says so).
inline bool is_compiled(nb::handle obj) {
    if (!PyFunction_Check(obj.ptr())) return false;
    PyObject* file = reinterpret_cast<PyCodeObject*>(PyFunction_GET_CODE(obj.ptr()))->co_filename;
    return starts_with_ascii(file, kCompiledFilePrefix);
}

// The compiled function a class attribute holds: itself, or the function of
// a staticmethod; null for anything else.
inline PyObject* compiled_in(nb::handle value) {
    if (is_compiled(value)) return value.ptr();
    if (Py_TYPE(value.ptr()) == &PyStaticMethod_Type) {
        nb::object fn = nb::steal(PyObject_GetAttrString(value.ptr(), "__func__"));
        if (!fn.is_valid()) throw nb::python_error();
        if (is_compiled(fn)) return fn.ptr();  // the staticmethod holds it
    }
    return nullptr;
}

// 1: a nanobind function (module-level or static), 2: a nanobind method.
inline int binding_kind(nb::handle obj) {
    const char* name = Py_TYPE(obj.ptr())->tp_name;
    if (std::strcmp(name, "nanobind.nb_func") == 0) return 1;
    if (std::strcmp(name, "nanobind.nb_method") == 0) return 2;
    return 0;
}

// nanobind's first (only) overload of target: (line, doc, defaults).
inline nb::object nanobind_overload(nb::handle target) {
    nb::object overloads = attr_of(target, "__nb_signature__");
    if (!PyTuple_Check(overloads.ptr()) || PyTuple_GET_SIZE(overloads.ptr()) != 1) {
        raise_value_error(py_str(attr_of(target, "__qualname__")) + " has no single signature");
    }
    return nb::borrow(PyTuple_GET_ITEM(overloads.ptr(), 0));
}

// The compiled function in front of the binding `target`, with the module
// namespace `globals` and the qualified name given.
inline nb::object make_compiled(nb::handle target, nb::handle qualname, nb::handle globals) {
    nb::object overload = nanobind_overload(target);
    nb::object fn = protocol_helper("compiled")(target, attr_of(target, "__name__"), qualname, globals,
                                                nb::handle(PyTuple_GET_ITEM(overload.ptr(), 0)),
                                                nb::handle(PyTuple_GET_ITEM(overload.ptr(), 1)),
                                                nb::handle(PyTuple_GET_ITEM(overload.ptr(), 2)));
    return fn;
}

// ------------------------------------------------------------ annotations

struct PendingAnnotations {
    std::string qualname;
    std::vector<std::pair<std::string, std::string>> pairs;
};

// Per extension module (each has its own copy of this header's statics).
inline std::vector<PendingAnnotations>& pending_annotations() {
    static std::vector<PendingAnnotations> pending;
    return pending;
}

// ------------------------------------------------------ class construction

// nanobind's allocation of an instance not yet constructed (every class of
// one module shares it).
inline newfunc& nanobind_new() {
    static newfunc original = nullptr;
    return original;
}

// Calls fn with `first` before the arguments of a vectorcall.
inline PyObject* call_with_first(PyObject* fn, PyObject* first, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    const Py_ssize_t total = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
    PyObject* small[8];
    std::vector<PyObject*> large;
    PyObject** all = small;
    if (total + 1 > 8) {
        try {
            large.resize(static_cast<std::size_t>(total + 1));
        } catch (const std::bad_alloc&) {
            return PyErr_NoMemory();
        }
        all = large.data();
    }
    all[0] = first;
    for (Py_ssize_t i = 0; i < total; ++i) all[i + 1] = args[i];
    return PyObject_Vectorcall(fn, all, static_cast<std::size_t>(nargs + 1), kwnames);
}

// Construction of a bound class, as type.__call__ would do it: with the
// compiled __init__ the module gave the class, allocate and call it
// directly; with any other __init__ or __new__ (a patch, a replacement), go
// through type.__call__ itself. nanobind's own construction is not used: it
// calls the first __init__ through a pointer the class dict owns.
inline PyObject* construct_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    RecursionGuard guard;
    if (!guard) return nullptr;
    auto* tp = reinterpret_cast<PyTypeObject*>(type);
    static PyObject* const init_name = PyUnicode_InternFromString("__init__");
    static PyObject* const object_init = _PyType_Lookup(&PyBaseObject_Type, init_name);
    const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject* init = _PyType_Lookup(tp, init_name);
    const bool own_new = tp->tp_new == nanobind_new();
    if (init && own_new && is_compiled(init)) {
        nb::object held = nb::borrow(init);
        nb::object none = nb::steal(PyTuple_New(0));
        if (!none.is_valid()) return nullptr;
        PyObject* self = tp->tp_new(tp, none.ptr(), nullptr);
        if (!self) return nullptr;
        PyObject* r = call_with_first(init, self, args, nargs, kwnames);
        if (r && r != Py_None) {  // an __init__ whose code was replaced
            PyErr_Format(PyExc_TypeError, "__init__() should return None, not '%.200s'", Py_TYPE(r)->tp_name);
            Py_CLEAR(r);
        }
        if (!r) {
            Py_DECREF(self);
            return nullptr;
        }
        Py_DECREF(r);
        return self;
    }
    if (init == object_init && own_new) {
        PyErr_Format(PyExc_TypeError, "%s: no constructor defined!", tp->tp_name);
        return nullptr;
    }
    nb::object positional = nb::steal(PyTuple_New(nargs));
    if (!positional.is_valid()) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    nb::object keywords;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        keywords = nb::steal(PyDict_New());
        if (!keywords.is_valid()) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
            if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
        }
    }
    return PyType_Type.tp_call(type, positional.ptr(), keywords.ptr());
}

inline void construct_as_python(PyTypeObject* tp) {
    if (tp->tp_vectorcall == construct_call) return;
    if (!nb::type_check(reinterpret_cast<PyObject*>(tp))) return;  // a record, an exception
    newfunc& original = nanobind_new();
    if (original && original != tp->tp_new) return;  // not the allocation this module's classes share
    original = tp->tp_new;
    tp->tp_vectorcall = construct_call;
}

// ------------------------------------------------------ a second import

// The classes a second initialisation of the module reopened, with the
// attributes taken from them (restored when that initialisation fails).
struct Reopened {
    nb::object type;
    nb::dict taken;
};
inline std::vector<Reopened>& reopened() {
    static std::vector<Reopened> classes;
    return classes;
}

// Takes from a class the functions the module's initialisation defines on
// it (nanobind's and the compiled ones), so that it can define them afresh,
// and gives it back the module nanobind gives a new class.
inline void reopen_class(nb::handle type, nb::handle scope) {
    nb::object items = nb::steal(PyMapping_Items(attr_of(type, "__dict__").ptr()));
    if (!items.is_valid()) throw nb::python_error();
    Reopened entry{nb::borrow(type), nb::dict()};
    entry.taken["__module__"] = attr_of(type, "__module__");
    for (nb::handle pair : items) {
        nb::handle key = PyTuple_GET_ITEM(pair.ptr(), 0);
        nb::handle value = PyTuple_GET_ITEM(pair.ptr(), 1);
        if (binding_kind(value) == 0 && !compiled_in(value)) continue;
        entry.taken[key] = value;
        if (PyObject_DelAttr(type.ptr(), key.ptr()) < 0) throw nb::python_error();
    }
    reopened().push_back(std::move(entry));
    if (PyObject_SetAttrString(type.ptr(), "__module__", attr_of(scope, "__name__").ptr()) < 0) {
        throw nb::python_error();
    }
}

}  // namespace detail

// nb::class_<T>(scope, name, extra...), except that a second initialisation
// of the module (a second import) reopens the class nanobind already holds
// for T instead of registering T again, which nanobind cannot do.
template <class T, class... Extra>
nb::class_<T> bind_class(nb::handle scope, const char* name, const Extra&... extra) {
    nb::handle existing = nb::type<T>();
    if (!existing.is_valid()) return nb::class_<T>(scope, name, extra...);
    detail::reopen_class(existing, scope);
    if (PyObject_SetAttrString(scope.ptr(), name, existing.ptr()) < 0) throw nb::python_error();
    return nb::borrow<nb::class_<T>>(existing);
}

// After a module's initialisation: ended (the classes stay as defined) or
// failed (the reopened classes get their functions back, as an import that
// fails leaves the module imported before).
inline void end_initialisation(bool succeeded) noexcept {
    auto& classes = detail::reopened();
    if (!succeeded) {
        detail::SavedError error;
        for (auto& entry : classes) {
            PyObject* key;
            PyObject* value;
            Py_ssize_t pos = 0;
            while (PyDict_Next(entry.taken.ptr(), &pos, &key, &value)) {
                if (PyObject_SetAttr(entry.type.ptr(), key, value) < 0) PyErr_Clear();
            }
        }
        error.restore();
    }
    classes.clear();
    detail::pending_annotations().clear();
    end_reference_binding(succeeded);
}

// Annotations of a function (or "Class.method") of the module, as a Python
// module's def line would give them: (parameter, expression) pairs and
// ("return", expression), each evaluated in the module's namespace when the
// module's initialisation ends.
using Annotations = std::vector<std::pair<const char*, const char*>>;
inline void annotate(const char* qualname, const Annotations& pairs) {
    detail::PendingAnnotations entry{qualname, {}};
    for (const auto& [name, text] : pairs) entry.pairs.emplace_back(name, text);
    detail::pending_annotations().push_back(std::move(entry));
}

namespace detail {

// Puts compiled functions in place of the nanobind functions in one namespace.
inline void compile_namespace(nb::handle owner, nb::handle ns, bool in_class, nb::handle module_name,
                              nb::handle globals, std::unordered_map<PyObject*, nb::object>& made) {
    nb::object items = nb::steal(PyMapping_Items(ns.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle entry : items) {
        nb::object key = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 0));
        nb::object value = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 1));
        if (!PyUnicode_Check(key.ptr())) continue;
        if (PyObject* fn = compiled_in(value)) {
            made.emplace(body_of(fn), nb::borrow(fn));
            continue;
        }
        const int kind = binding_kind(value);
        if (kind == 0) continue;
        if (!attr_of(value, "__module__").equal(module_name)) continue;
        auto found = made.find(value.ptr());
        nb::object fn = found != made.end() ? found->second
                                            : make_compiled(value, attr_of(value, "__qualname__"), globals);
        made.emplace(value.ptr(), fn);
        nb::object placed = fn;
        if (in_class && kind == 1) {
            placed = nb::steal(PyStaticMethod_New(fn.ptr()));
            if (!placed.is_valid()) throw nb::python_error();
        }
        if (PyObject_SetAttr(owner.ptr(), key.ptr(), placed.ptr()) < 0) throw nb::python_error();
    }
}

// The compiled function at "name" or "Class.name" of the module.
inline nb::object compiled_at(nb::handle module, const std::string& qualname) {
    nb::object place = nb::borrow(module);
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = qualname.find('.', start);
        const std::string part = qualname.substr(start, dot - start);
        place = nb::steal(PyObject_GetAttrString(place.ptr(), part.c_str()));
        if (!place.is_valid()) throw nb::python_error();
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (!is_compiled(place)) raise_type_error(qualname + " is not a compiled function of the module");
    return place;
}

}  // namespace detail

// Call last in a module's initialisation (see the top of this file).
inline void finish_module(nb::module_& m) {
    nb::object module_name = m.attr("__name__");
    std::unordered_map<PyObject*, nb::object> made;
    nb::dict globals = nb::borrow<nb::dict>(PyModule_GetDict(m.ptr()));
    // The functions' globals, with the builtins a Python module's namespace
    // has: the functions' own code runs in them, and imports made from the
    // binding look them up there.
    if (PyDict_SetDefault(globals.ptr(), interned("__builtins__").ptr(), PyEval_GetBuiltins()) == nullptr) {
        throw nb::python_error();
    }
    detail::compile_namespace(m, globals, false, module_name, globals, made);
    nb::object values = nb::steal(PyDict_Values(globals.ptr()));
    for (nb::handle value : values) {
        if (!PyType_Check(value.ptr())) continue;
        nb::object owner_module = nb::steal(PyObject_GetAttrString(value.ptr(), "__module__"));
        if (!owner_module.is_valid()) {
            PyErr_Clear();
            continue;
        }
        if (!owner_module.equal(module_name)) continue;
        detail::compile_namespace(value, attr_of(value, "__dict__"), true, module_name, globals, made);
        detail::construct_as_python(reinterpret_cast<PyTypeObject*>(value.ptr()));
    }
    // Fast paths recognise the module's own operations by identity.
    PyObject* own = PyDict_GetItemString(globals.ptr(), kOwnOperations);
    if (own && PyDict_Check(own)) {
        nb::object entries = nb::steal(PyDict_Items(own));
        for (nb::handle entry : entries) {
            auto found = made.find(PyTuple_GET_ITEM(entry.ptr(), 1));
            if (found == made.end()) continue;
            if (PyDict_SetItem(own, PyTuple_GET_ITEM(entry.ptr(), 0), found->second.ptr()) < 0) {
                throw nb::python_error();
            }
        }
    }
    auto& pending = detail::pending_annotations();
    while (!pending.empty()) {
        detail::PendingAnnotations entry = std::move(pending.back());
        pending.pop_back();
        nb::list pairs;
        for (const auto& [name, text] : entry.pairs) pairs.append(nb::make_tuple(name.c_str(), text.c_str()));
        detail::protocol_helper("annotate")(detail::compiled_at(m, entry.qualname), globals, pairs);
    }
}

// A compiled method of a class not yet created (the methods of a dataclass
// record): fn is a nanobind function taking the instance first, qualname is
// "Class.name".
inline nb::object compiled_method(nb::module_& m, const char* qualname, nb::handle fn) {
    return detail::make_compiled(fn, nb::str(qualname), nb::handle(PyModule_GetDict(m.ptr())));
}

// ------------------------------------------------------------ instances

// The C++ object of `self`, an instance of T's class or of a subclass, as a
// method binding that takes nb::handle self receives it (nanobind checks no
// such argument); TypeError for anything else, as a method of a built-in
// type gives.
template <class T>
T* instance_storage(const char* method, nb::handle self) {
    auto* type = reinterpret_cast<PyTypeObject*>(nb::type<T>().ptr());
    if (!type || !PyObject_TypeCheck(self.ptr(), type)) {
        raise_type_error(std::string("descriptor '") + method + "' requires a '" +
                         (type ? py_str(attr_of(nb::handle(reinterpret_cast<PyObject*>(type)), "__name__")) : "?") +
                         "' object but received a '" + Py_TYPE(self.ptr())->tp_name + "'");
    }
    return nb::inst_ptr<T>(self);
}

// Gives the instance `self` (an __init__ or __setstate__ binding's, taking
// nb::handle self) a new C++ object, T{args...}, as a Python class's
// __init__ may run again on a built instance: to reset it, or in a subclass
// that rebuilds itself. The instance is ready at once, so whatever the
// binding runs afterwards (attribute assignments a subclass may refuse, its
// own methods) finds it whole, and its destructor runs whatever happens
// next. An earlier object is swapped out and destroyed last, when the
// instance already holds the new one: its destruction may run Python code
// (the release of what it references), which then sees a whole instance.
template <class T, class... Args>
T& construct_instance(const char* method, nb::handle self, Args&&... args) {
    T* storage = instance_storage<T>(method, self);
    T fresh{std::forward<Args>(args)...};
    if (nb::inst_state(self).second) {
        using std::swap;
        swap(*storage, fresh);  // fresh, the earlier object, is destroyed on return
    } else {
        new (storage) T(std::move(fresh));
    }
    nb::inst_set_state(self, true, true);
    return *storage;
}

// __getstate__, __setstate__: the state is what object.__getstate__ gives a
// Python class's instance: the instance __dict__, or (dict, slots) for a
// subclass with __slots__ (never None: restoring the state is what constructs
// the C++ object). The attributes named in `fresh` hold caches (containers)
// that are restored empty, of the same type. __reduce_ex__ gives every pickle
// protocol the reduction protocol 2 gives (a new instance, then its state):
// copyreg's rule for protocols 0 and 1 cannot create a bound class's instance.
template <class T, class... Extra>
void instance_state(nb::class_<T, Extra...>& cls, std::initializer_list<const char*> fresh = {}) {
    std::vector<std::string> caches(fresh.begin(), fresh.end());
    cls.def("__getstate__", [caches](nb::handle self) {
        nb::handle base = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
        nb::object state = base.attr("__getstate__")(self);
        if (state.is_none()) return nb::object(nb::dict());
        nb::object values = state;
        nb::object slots;
        if (PyTuple_Check(state.ptr())) {
            values = nb::borrow(PyTuple_GET_ITEM(state.ptr(), 0));
            slots = nb::borrow(PyTuple_GET_ITEM(state.ptr(), 1));
        }
        if (!caches.empty() && PyDict_Check(values.ptr())) {
            nb::dict copy = nb::steal<nb::dict>(PyDict_Copy(values.ptr()));
            if (!copy.is_valid()) throw nb::python_error();
            for (const std::string& name : caches) {
                if (!copy.contains(name.c_str())) continue;
                nb::object cache = copy[name.c_str()];
                copy[name.c_str()] = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(cache.ptr())))();
            }
            values = copy;
        }
        if (!slots.is_valid()) return values;
        if (values.is_none()) values = nb::dict();
        return nb::object(nb::make_tuple(values, slots));
    });
    cls.def(
        "__reduce_ex__",
        [](nb::handle self, nb::handle protocol) {
            nb::object used = nb::int_(2);
            const int later = PyObject_RichCompareBool(protocol.ptr(), used.ptr(), Py_GT);
            if (later < 0) throw nb::python_error();
            if (later) used = nb::borrow(protocol);
            nb::handle base = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
            return base.attr("__reduce_ex__")(self, used);
        },
        nb::arg("protocol"));
    // Always called with a dict (the state above), or a (dict, slots) pair
    // from a subclass with __slots__.
    cls.def(
        "__setstate__",
        [](nb::handle self, nb::handle state) {
            construct_instance<T>("__setstate__", self);
            nb::handle values = state;
            nb::handle slots;
            if (PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) == 2) {
                values = PyTuple_GET_ITEM(state.ptr(), 0);
                slots = PyTuple_GET_ITEM(state.ptr(), 1);
            }
            if (!values.is_none()) {
                nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
                if (!dict.is_valid() || PyDict_Update(dict.ptr(), values.ptr()) < 0) throw nb::python_error();
            }
            if (slots.is_valid() && !slots.is_none()) {
                nb::object items = nb::steal(PyMapping_Items(slots.ptr()));
                if (!items.is_valid()) throw nb::python_error();
                for (nb::handle item : items) {
                    if (PyObject_SetAttr(self.ptr(), PyTuple_GET_ITEM(item.ptr(), 0),
                                         PyTuple_GET_ITEM(item.ptr(), 1)) < 0) {
                        throw nb::python_error();
                    }
                }
            }
        },
        nb::arg("state").none());
}

}  // namespace pelorand
