// Python's object protocol for the functions and classes a module defines
// with nanobind.
//
// A nanobind function neither pickles nor shows a signature, and reports a
// wrong call with its own "incompatible function arguments" text; a nanobind
// instance neither copies, pickles nor takes a weak reference. A Python
// module does all of that, so PELORAND_MODULE (common/module.hpp) ends every
// module's initialisation with
//
//     finish_module(m);
//
// (a module may call it earlier as well, where its own set-up needs the
// function objects it ends with; a second call changes nothing already done),
// which puts a compiled function in place of each function and method the
// module defined (module functions, static and instance methods, __init__;
// other double-underscore methods stay as they are). A compiled function
// forwards every call to the nanobind object unchanged (vectorcall, no
// allocation), pickles by reference (module and qualified name), shows the
// docstring as written (without nanobind's signature line), gives
// inspect.signature the parameters of nanobind's signature line (names,
// defaults, keyword-only markers; no annotations), and after a call has
// failed with nanobind's "incompatible function arguments" gives the
// interpreter's own TypeError for an unknown keyword, a missing or extra
// argument or an argument given twice. A good call costs one extra indirect
// call; the messages and signatures come from pelorand._protocol, imported
// the first time one is needed. The module's own-operation table
// (register_own_operations) is updated to the compiled functions, so fast
// paths that recognise their own operations by identity stay fast. A class
// constructed with the wrong arguments gets Python's message as well.
//
// A public class gets Python's instance protocol from its declaration and one
// call: its attributes (the instance __dict__) are its state, so copy, deep
// copy and pickle work as for a Python class, a subclass's attributes
// included, and instances take weak references:
//
//     auto cls = nb::class_<Solver>(m, "Solver", nb::dynamic_attr(), nb::is_weak_referenceable());
//     instance_state(cls, {"_cache"});  // _cache: a container that restores empty
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/pyhelpers.hpp"

#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

namespace pelorand {
namespace nb = nanobind;

namespace detail {

struct Compiled {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* target;          // the nanobind function every call goes to
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;             // read from the target when first asked
    PyObject* signature;       // inspect.Signature, made when first asked
    PyObject* stub;            // a Python function with the same parameters
    PyObject* dict;
};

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

inline PyObject* protocol_helper(const char* name) {
    PyObject* module = PyImport_ImportModule("pelorand._protocol");
    if (!module) return nullptr;
    PyObject* fn = PyObject_GetAttrString(module, name);
    Py_DECREF(module);
    return fn;
}

// nanobind's first (only) overload: (line, doc, defaults).
inline PyObject* nanobind_overload(Compiled* f) {
    if (!f->target) {
        PyErr_Format(PyExc_RuntimeError, "%U was released", f->qualname);
        return nullptr;
    }
    PyObject* overloads = PyObject_GetAttrString(f->target, "__nb_signature__");
    if (!overloads) return nullptr;
    if (!PyTuple_Check(overloads) || PyTuple_GET_SIZE(overloads) != 1) {
        Py_DECREF(overloads);
        PyErr_Format(PyExc_ValueError, "%U has no single signature", f->qualname);
        return nullptr;
    }
    PyObject* first = PyTuple_GET_ITEM(overloads, 0);
    Py_INCREF(first);
    Py_DECREF(overloads);
    return first;
}

inline PyObject* signature_of(Compiled* f) {
    if (f->signature) return f->signature;
    PyObject* make = protocol_helper("signature");
    if (!make) return nullptr;
    PyObject* overload = nanobind_overload(f);
    PyObject* sig = overload ? PyObject_CallFunctionObjArgs(make, PyTuple_GET_ITEM(overload, 0),
                                                            PyTuple_GET_ITEM(overload, 2), nullptr)
                             : nullptr;
    Py_XDECREF(overload);
    Py_DECREF(make);
    f->signature = sig;
    return sig;
}

inline PyObject* stub_of(Compiled* f) {
    if (f->stub) return f->stub;
    PyObject* sig = signature_of(f);
    if (!sig) return nullptr;
    PyObject* make = protocol_helper("stub");
    if (!make) return nullptr;
    f->stub = PyObject_CallFunctionObjArgs(make, sig, f->name, f->qualname, nullptr);
    Py_DECREF(make);
    return f->stub;
}

inline bool is_wrong_call(PyObject* exc) {
    if (!exc || Py_TYPE(exc) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) return false;
    PyObject* text = PyObject_Str(exc);
    if (!text) {
        PyErr_Clear();
        return false;
    }
    const char* s = PyUnicode_AsUTF8(text);
    const bool wrong = s && std::strstr(s, "(): incompatible function arguments") != nullptr;
    if (!s) PyErr_Clear();
    Py_DECREF(text);
    return wrong;
}

// After a failed call: where nanobind found no way to bind the arguments and
// a Python function with the same parameters fails to bind them too, its
// TypeError replaces nanobind's. `first`, when given, stands before args (the
// instance of a constructor call). Any other error is left as it is.
[[gnu::noinline]] inline void explain_wrong_call(Compiled* f, PyObject* first, PyObject* const* args,
                                                 Py_ssize_t nargs, PyObject* kwnames) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    SavedError original;
    if (is_wrong_call(original.value())) {
        PyObject* stub = stub_of(f);
        if (stub) {
            const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
            std::vector<PyObject*> all;
            PyObject* const* call_args = args;
            Py_ssize_t call_nargs = nargs;
            bool ready = true;
            if (first) {
                try {
                    all.reserve(static_cast<std::size_t>(1 + nargs + nkw));
                    all.push_back(first);
                    all.insert(all.end(), args, args + nargs + nkw);
                    call_args = all.data();
                    call_nargs = nargs + 1;
                } catch (const std::bad_alloc&) {
                    ready = false;  // nanobind's message then
                }
            }
            if (ready) {
                PyObject* r = PyObject_Vectorcall(stub, call_args, static_cast<std::size_t>(call_nargs), kwnames);
                if (!r && PyErr_ExceptionMatches(PyExc_TypeError)) return;  // Python's own message
                Py_XDECREF(r);
            }
        }
        PyErr_Clear();
    }
    original.restore();
}

inline PyObject* compiled_call(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* f = reinterpret_cast<Compiled*>(self);
    if (!f->target) {  // cleared by the garbage collector
        PyErr_Format(PyExc_RuntimeError, "%U was released", f->qualname);
        return nullptr;
    }
    PyObject* r = PyObject_Vectorcall(f->target, args, nargsf, kwnames);
    if (!r) explain_wrong_call(f, nullptr, args, PyVectorcall_NARGS(nargsf), kwnames);
    return r;
}

inline int compiled_traverse(PyObject* self, visitproc visit, void* arg) {
    auto* f = reinterpret_cast<Compiled*>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->target);
    Py_VISIT(f->doc);
    Py_VISIT(f->signature);
    Py_VISIT(f->stub);
    Py_VISIT(f->dict);
    return 0;
}

// The names (strings) stay until deallocation: repr and messages use them.
inline int compiled_clear(PyObject* self) {
    auto* f = reinterpret_cast<Compiled*>(self);
    Py_CLEAR(f->target);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->signature);
    Py_CLEAR(f->stub);
    Py_CLEAR(f->dict);
    return 0;
}

inline void compiled_dealloc(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    compiled_clear(self);
    auto* f = reinterpret_cast<Compiled*>(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->module);
    tp->tp_free(self);
    Py_DECREF(tp);
}

inline PyObject* compiled_repr(PyObject* self) {
    auto* f = reinterpret_cast<Compiled*>(self);
    return PyUnicode_FromFormat("<compiled function %U.%U>", f->module, f->qualname);
}

// A method bound to an instance is a bound method, as for a Python function.
inline PyObject* compiled_get(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}
// A function never binds (a static method in a class); being a descriptor
// makes it a routine to inspect and pydoc, as a Python function is.
inline PyObject* compiled_get_unbound(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

// Pickled by reference: the module and the qualified name.
inline PyObject* compiled_reduce(PyObject* self, PyObject*) {
    return Py_NewRef(reinterpret_cast<Compiled*>(self)->qualname);
}

inline PyObject* get_self(PyObject* self, void*) { return Py_NewRef(self); }
inline PyObject* get_name(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Compiled*>(self)->name); }
inline PyObject* get_qualname(PyObject* self, void*) {
    return Py_NewRef(reinterpret_cast<Compiled*>(self)->qualname);
}
inline PyObject* get_module(PyObject* self, void*) { return Py_NewRef(reinterpret_cast<Compiled*>(self)->module); }
inline PyObject* get_signature(PyObject* self, void*) {
    PyObject* sig = signature_of(reinterpret_cast<Compiled*>(self));
    return sig ? Py_NewRef(sig) : nullptr;
}
// The docstring as written, without nanobind's signature line.
inline PyObject* get_doc(PyObject* self, void*) {
    auto* f = reinterpret_cast<Compiled*>(self);
    if (!f->doc) {
        PyObject* overload = nanobind_overload(f);
        if (!overload) return nullptr;
        f->doc = Py_NewRef(PyTuple_GET_ITEM(overload, 1));
        Py_DECREF(overload);
    }
    return Py_NewRef(f->doc);
}

inline PyTypeObject* compiled_type(bool method) {
    static PyTypeObject* types[2] = {nullptr, nullptr};
    PyTypeObject*& tp = types[method ? 1 : 0];
    if (tp) return tp;
    static PyGetSetDef getset[] = {
        {"__name__", get_name, nullptr, nullptr, nullptr},
        {"__qualname__", get_qualname, nullptr, nullptr, nullptr},
        {"__module__", get_module, nullptr, nullptr, nullptr},
        {"__doc__", get_doc, nullptr, nullptr, nullptr},
        {"__signature__", get_signature, nullptr, nullptr, nullptr},
        {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr}};
    static PyMethodDef methods[] = {{"__reduce__", compiled_reduce, METH_NOARGS, nullptr},
                                    {nullptr, nullptr, 0, nullptr}};
    static PyMemberDef members[] = {
        {"__vectorcalloffset__", Py_T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(Compiled, vectorcall)),
         Py_READONLY, nullptr},
        {"__dictoffset__", Py_T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(Compiled, dict)), Py_READONLY,
         nullptr},
        {nullptr, 0, 0, 0, nullptr}};
    static std::vector<PyType_Slot> slots[2];
    std::vector<PyType_Slot>& own = slots[method ? 1 : 0];
    own = {{Py_tp_dealloc, reinterpret_cast<void*>(compiled_dealloc)},
           {Py_tp_traverse, reinterpret_cast<void*>(compiled_traverse)},
           {Py_tp_clear, reinterpret_cast<void*>(compiled_clear)},
           {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
           {Py_tp_repr, reinterpret_cast<void*>(compiled_repr)},
           {Py_tp_getset, getset},
           {Py_tp_methods, methods},
           {Py_tp_members, members}};
    // A method is a method descriptor, so obj.method(...) calls it with obj
    // first and no bound-method object, as for a Python function.
    unsigned long flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                          Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE;
    own.push_back({Py_tp_descr_get, reinterpret_cast<void*>(method ? compiled_get : compiled_get_unbound)});
    if (method) flags |= Py_TPFLAGS_METHOD_DESCRIPTOR;
    own.push_back({0, nullptr});
    static PyType_Spec shapes[2];
    PyType_Spec& shape = shapes[method ? 1 : 0];
    shape = {method ? "pelorand.compiled_method" : "pelorand.compiled_function", static_cast<int>(sizeof(Compiled)),
             0, static_cast<unsigned int>(flags), own.data()};
    tp = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
    if (!tp) throw nb::python_error();
    if (!method) {
        // unittest.mock reads the signature of what f.__call__ gives for any
        // callable that is not a Python function: the function itself. (Not
        // for methods: mock would then expect self in calls on an instance.)
        static PyGetSetDef call = {"__call__", get_self, nullptr, nullptr, nullptr};
        PyObject* descr = PyDescr_NewGetSet(tp, &call);
        if (!descr || PyDict_SetItemString(tp->tp_dict, "__call__", descr) < 0) {
            Py_XDECREF(descr);
            throw nb::python_error();
        }
        Py_DECREF(descr);
        PyType_Modified(tp);
    }
    return tp;
}

inline bool is_compiled(nb::handle obj) {
    return Py_TYPE(obj.ptr()) == compiled_type(false) || Py_TYPE(obj.ptr()) == compiled_type(true);
}

// 1: a nanobind function (module-level or static), 2: a nanobind method.
inline int binding_kind(nb::handle obj) {
    const char* name = Py_TYPE(obj.ptr())->tp_name;
    if (std::strcmp(name, "nanobind.nb_func") == 0) return 1;
    if (std::strcmp(name, "nanobind.nb_method") == 0) return 2;
    return 0;
}

inline nb::object given_or_attr(nb::handle given, nb::handle target, const char* name) {
    return given.is_valid() ? nb::borrow(given) : attr_of(target, name);
}

// A compiled function (method: a method descriptor) in front of target. Its
// qualified name and module are the target's unless given.
inline nb::object make_compiled(nb::handle target, bool method, nb::handle qualname_shown = nb::handle(),
                                nb::handle module_shown = nb::handle()) {
    PyTypeObject* tp = compiled_type(method);
    nb::object name = attr_of(target, "__name__");
    nb::object qualname = given_or_attr(qualname_shown, target, "__qualname__");
    nb::object module = given_or_attr(module_shown, target, "__module__");
    Compiled* f = PyObject_GC_New(Compiled, tp);
    if (!f) throw nb::python_error();
    f->vectorcall = compiled_call;
    f->target = Py_NewRef(target.ptr());
    f->name = name.release().ptr();
    f->qualname = qualname.release().ptr();
    f->module = module.release().ptr();
    f->doc = nullptr;
    f->signature = nullptr;
    f->stub = nullptr;
    f->dict = nullptr;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return nb::steal(reinterpret_cast<PyObject*>(f));
}

// ------------------------------------------------------ class construction

// nanobind constructs an instance of a bound class in the type's own vectorcall
// (every class of one module shares it), calling __init__'s nanobind function
// directly; a wrong call is explained here with the compiled __init__.
inline vectorcallfunc& nanobind_construct() {
    static vectorcallfunc original = nullptr;
    return original;
}

inline PyObject* construct_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    PyObject* r = nanobind_construct()(type, args, nargsf, kwnames);
    if (!r && PyErr_ExceptionMatches(PyExc_TypeError)) {
        SavedError original;
        PyObject* init = PyObject_GetAttrString(type, "__init__");
        if (init && Py_TYPE(init) == compiled_type(true)) {
            original.restore();
            explain_wrong_call(reinterpret_cast<Compiled*>(init), Py_None, args, PyVectorcall_NARGS(nargsf),
                               kwnames);
        } else {
            PyErr_Clear();
            original.restore();
        }
        Py_XDECREF(init);
    }
    return r;
}

inline void explain_construction(PyTypeObject* tp) {
    vectorcallfunc current = tp->tp_vectorcall;
    if (!current || current == construct_call) return;
    if (std::strncmp(Py_TYPE(tp)->tp_name, "nanobind.", 9) != 0) return;
    vectorcallfunc& original = nanobind_construct();
    if (original && original != current) return;  // not the construction call this module's classes share
    original = current;
    tp->tp_vectorcall = construct_call;
}

// Puts compiled functions in place of the nanobind functions in one namespace.
inline void compile_namespace(nb::handle owner, nb::handle ns, bool in_class, nb::handle module_name,
                              std::unordered_map<PyObject*, nb::object>& made) {
    nb::object items = nb::steal(PyMapping_Items(ns.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle entry : items) {
        nb::object key = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 0));
        nb::object value = nb::borrow(PyTuple_GET_ITEM(entry.ptr(), 1));
        if (!PyUnicode_Check(key.ptr())) continue;
        if (is_compiled(value)) {
            made.emplace(reinterpret_cast<Compiled*>(value.ptr())->target, value);
            continue;
        }
        const int kind = binding_kind(value);
        if (kind == 0) continue;
        const std::string name = nb::cast<std::string>(key);
        const bool dunder =
            name.size() > 4 && name.compare(0, 2, "__") == 0 && name.compare(name.size() - 2, 2, "__") == 0;
        if (in_class && dunder && name != "__init__") continue;
        nb::object owner_module = nb::steal(PyObject_GetAttrString(value.ptr(), "__module__"));
        if (!owner_module.is_valid()) throw nb::python_error();
        if (!owner_module.equal(module_name)) continue;
        auto found = made.find(value.ptr());
        nb::object wrapper = found != made.end() ? found->second : make_compiled(value, kind == 2);
        made.emplace(value.ptr(), wrapper);
        if (PyObject_SetAttr(owner.ptr(), key.ptr(), wrapper.ptr()) < 0) throw nb::python_error();
    }
}

}  // namespace detail

// Call last in a module's initialisation (see the top of this file).
inline void finish_module(nb::module_& m) {
    nb::object module_name = m.attr("__name__");
    std::unordered_map<PyObject*, nb::object> made;
    nb::dict globals = nb::borrow<nb::dict>(PyModule_GetDict(m.ptr()));
    detail::compile_namespace(m, globals, false, module_name, made);
    nb::object values = nb::steal(PyDict_Values(globals.ptr()));
    for (nb::handle value : values) {
        if (!PyType_Check(value.ptr())) continue;
        nb::object owner_module = nb::steal(PyObject_GetAttrString(value.ptr(), "__module__"));
        if (!owner_module.is_valid()) {
            PyErr_Clear();
            continue;
        }
        if (!owner_module.equal(module_name)) continue;
        nb::object ns = nb::steal(PyObject_GetAttrString(value.ptr(), "__dict__"));
        if (!ns.is_valid()) throw nb::python_error();
        detail::compile_namespace(value, ns, true, module_name, made);
        detail::explain_construction(reinterpret_cast<PyTypeObject*>(value.ptr()));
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
}

// A compiled method of a class not yet created (the methods of a dataclass
// record): fn is a nanobind function taking the instance first, qualname is
// "Class.name".
inline nb::object compiled_method(nb::handle module_name, const char* qualname, nb::handle fn) {
    return detail::make_compiled(fn, true, nb::str(qualname), module_name);
}

// ------------------------------------------------------------ instances

// __getstate__, __setstate__: the instance __dict__ is the state, as for a
// Python class. The attributes named in `fresh` hold caches (containers) that
// are restored empty, of the same type. __reduce_ex__ gives every pickle
// protocol the reduction protocol 2 gives (a new instance, then its state):
// copyreg's rule for protocols 0 and 1 cannot create a bound class's instance.
template <class T, class... Extra>
void instance_state(nb::class_<T, Extra...>& cls, std::initializer_list<const char*> fresh = {}) {
    std::vector<std::string> caches(fresh.begin(), fresh.end());
    cls.def("__getstate__", [caches](nb::handle self) {
        nb::object state = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
        if (!state.is_valid()) throw nb::python_error();
        if (caches.empty()) return state;
        PyObject* copied = PyDict_Copy(state.ptr());
        if (!copied) throw nb::python_error();
        nb::dict copy = nb::steal<nb::dict>(copied);
        for (const std::string& name : caches) {
            if (!copy.contains(name.c_str())) continue;
            nb::object cache = copy[name.c_str()];
            copy[name.c_str()] = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(cache.ptr())))();
        }
        return nb::object(copy);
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
        [](nb::pointer_and_handle<T> self, nb::handle state) {
            new (self.p) T{};
            nb::handle values = state;
            nb::handle slots;
            if (PyTuple_Check(state.ptr()) && PyTuple_GET_SIZE(state.ptr()) == 2) {
                values = PyTuple_GET_ITEM(state.ptr(), 0);
                slots = PyTuple_GET_ITEM(state.ptr(), 1);
            }
            if (!values.is_none()) {
                nb::object dict = nb::steal(PyObject_GenericGetDict(self.h.ptr(), nullptr));
                if (!dict.is_valid() || PyDict_Update(dict.ptr(), values.ptr()) < 0) throw nb::python_error();
            }
            if (slots.is_valid() && !slots.is_none()) {
                nb::object items = nb::steal(PyMapping_Items(slots.ptr()));
                if (!items.is_valid()) throw nb::python_error();
                for (nb::handle item : items) {
                    if (PyObject_SetAttr(self.h.ptr(), PyTuple_GET_ITEM(item.ptr(), 0),
                                         PyTuple_GET_ITEM(item.ptr(), 1)) < 0) {
                        throw nb::python_error();
                    }
                }
            }
        },
        nb::arg("state").none());
}

}  // namespace pelorand
