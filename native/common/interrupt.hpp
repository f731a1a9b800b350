// Long loops without Python calls: release the GIL for their duration (other
// Python threads run meanwhile) and still hear Ctrl-C.
//
//     {
//         pelorand::ReleasedGil gil;          // GIL released from here
//         kernel(inputs, outputs, gil);       // kernel calls gil() every step
//     }                                       // GIL held again
//
// Calling the object is cheap (a clock read); at most every 0.1 s it takes the
// GIL back, runs PyErr_CheckSignals() and, when a handler raised (Ctrl-C's
// KeyboardInterrupt), throws nb::python_error with the GIL held. Inside the
// scope, touch no Python object: read only buffers whose owners the caller
// keeps alive.
#pragma once

#include <nanobind/nanobind.h>

#include <chrono>

#include "common/checkpoint.hpp"

namespace pelorand {
namespace nb = nanobind;

class ReleasedGil final : public Checkpoint {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{50};

    ReleasedGil() : state_(PyEval_SaveThread()), last_(clock::now()) {}
    ~ReleasedGil() override {
        if (state_) PyEval_RestoreThread(state_);
    }
    ReleasedGil(const ReleasedGil&) = delete;
    ReleasedGil& operator=(const ReleasedGil&) = delete;

    void operator()() override {
        const auto now = clock::now();
        if (now - last_ < kInterval) return;
        last_ = now;
        check_signals();
    }

    // Checks now, whatever the time since the last check.
    void check_signals() {
        PyEval_RestoreThread(state_);
        state_ = nullptr;
        if (PyErr_CheckSignals() < 0) throw nb::python_error();  // GIL held: the destructor leaves it
        state_ = PyEval_SaveThread();
    }

private:
    PyThreadState* state_;
    clock::time_point last_;
};

// With the GIL held (a loop that also calls Python now and then, or work
// done in pieces between Python calls): run the signal handlers at most every
// 0.1 s; throws nb::python_error when one raised.
class SignalPoll final : public Checkpoint {
public:
    using clock = std::chrono::steady_clock;
    SignalPoll() : last_(clock::now()) {}
    void operator()() override { check(); }

    // The same; true when the handlers had their turn: they (and, from
    // Python 3.12, a garbage collection that was due) may have run Python
    // code, so values read from Python objects before must be read again.
    bool check() {
        const auto now = clock::now();
        if (now - last_ < ReleasedGil::kInterval) return false;
        last_ = now;
        if (PyErr_CheckSignals() < 0) throw nb::python_error();
        return true;
    }

private:
    clock::time_point last_;
};

}  // namespace pelorand
