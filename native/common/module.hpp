// PELORAND_MODULE(name, m) { ... }: defines an extension module like
// NB_MODULE, except that an error raised while the module initialises reaches
// the importer as itself. A plain Python module whose top level fails (a
// missing table, a missing key) raises that KeyError or loader error from the
// import statement; nanobind's own start-up would wrap it in a generic
// ImportError. Kernel errors (pelorand::Error) keep their Python type too.
// Before the body runs, the functions Python's own operations call when a
// kernel error is redone (math's, max, min: common/python_errors.hpp) are
// taken, once per process, as a Python module imports math at its top.
// When the body has run, finish_module (common/protocol.hpp) gives the
// module's functions and methods Python's function protocol. The body may run
// more than once in a process: a module imported again after
// `del sys.modules[name]` is initialised afresh (bind_class reopens its
// classes).
//
// The start-up sequence below is nanobind's (3.1), with only the error
// handling changed; pyproject.toml pins nanobind to the versions it was
// checked against, and the version test below stops a build with any other.
#pragma once

#include <nanobind/nanobind.h>

#include "common/errors.hpp"
#include "common/protocol.hpp"
#include "common/python_errors.hpp"

#if NB_VERSION_MAJOR != 3 || NB_VERSION_MINOR != 1
#error "native/common/module.hpp follows nanobind 3.1's module start-up; check it against this nanobind and update the pin in pyproject.toml"
#endif

namespace pelorand::detail {

// Sets the Python error of one of nanobind's typed C++ errors (nb::type_error,
// nb::index_error... or nb::cast failures), as nanobind's call machinery does.
inline void restore_builtin_exception(const nanobind::builtin_exception& e) {
    using nanobind::exception_type;
    PyObject* type = PyExc_RuntimeError;
    switch (e.type()) {
        case exception_type::stop_iteration: type = PyExc_StopIteration; break;
        case exception_type::index_error: type = PyExc_IndexError; break;
        case exception_type::key_error: type = PyExc_KeyError; break;
        case exception_type::value_error: type = PyExc_ValueError; break;
        case exception_type::type_error: type = PyExc_TypeError; break;
        case exception_type::buffer_error: type = PyExc_BufferError; break;
        case exception_type::import_error: type = PyExc_ImportError; break;
        case exception_type::attribute_error: type = PyExc_AttributeError; break;
        default: break;
    }
    PyErr_SetString(type, e.what());
}

}  // namespace pelorand::detail

#define PELORAND_MODULE_IMPL(name, variable)                                                   \
    static void pelorand_##name##_exec_impl(nanobind::module_);                                \
    static int pelorand_##name##_exec(PyObject* m) {                                           \
        nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);               \
        if (!nanobind::detail::internals) return -1;                                           \
        pelorand::ModuleReference::initialising() = true;                                      \
        try {                                                                                  \
            pelorand::detail::prepare_python_operations();                                     \
            nanobind::module_ module_ = nanobind::borrow<nanobind::module_>(m);                \
            pelorand_##name##_exec_impl(module_);                                              \
            pelorand::finish_module(module_);                                                  \
            pelorand::end_initialisation(true);                                                \
            return 0;                                                                          \
        } catch (nanobind::python_error & e) {                                                 \
            e.restore();                                                                       \
        } catch (const nanobind::builtin_exception& e) {                                       \
            pelorand::detail::restore_builtin_exception(e);                                    \
        } catch (const pelorand::Error& e) {                                                   \
            pelorand::set_python_error(e);                                                     \
        } catch (const std::bad_alloc&) {                                                      \
            PyErr_NoMemory();                                                                  \
        } catch (const std::exception& e) {                                                    \
            PyErr_SetString(PyExc_ImportError, e.what());                                      \
        }                                                                                      \
        pelorand::end_initialisation(false);                                                   \
        return -1;                                                                             \
    }                                                                                          \
    static PyObject* pelorand_##name##_def = nullptr;                                          \
    extern "C" [[maybe_unused]] NB_EXPORT PyObject* PyInit_##name(void);                       \
    extern "C" PyObject* PyInit_##name(void) {                                                 \
        nanobind::detail::init_singletons();                                                   \
        if (!nanobind::detail::nb_backend_init(#name)) return nullptr;                         \
        if (!pelorand_##name##_def)                                                            \
            pelorand_##name##_def =                                                            \
                NB_CALL(module_new)(#name, nullptr, (void*)pelorand_##name##_exec, NB_ABI_MINOR_TAG); \
        return pelorand_##name##_def;                                                          \
    }                                                                                          \
    void pelorand_##name##_exec_impl(nanobind::module_ variable)

#define PELORAND_MODULE(name, variable) PELORAND_MODULE_IMPL(name, variable)
