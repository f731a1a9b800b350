// A plain C++ kernel that runs a long loop takes a Checkpoint and calls it
// once per step (or per block of cheap work). The binding layer passes one
// that lets the interpreter run signal handlers (see interrupt.hpp), so
// Ctrl-C stops the loop; the call throws out of the kernel in that case, so
// kernels hold their state in RAII types. Tests and nested calls pass
// no_checkpoint().
#pragma once

namespace pelorand {

class Checkpoint {
public:
    virtual ~Checkpoint() = default;
    virtual void operator()() = 0;
};

class NoCheckpoint final : public Checkpoint {
public:
    void operator()() override {}
};

inline Checkpoint& no_checkpoint() {
    static NoCheckpoint none;
    return none;
}

}  // namespace pelorand
