// Errors raised by plain C++ kernels. Kernels know nothing about Python; the
// binding layer turns an Error into the Python exception of the same kind
// (set_python_error in python_errors.hpp).
#pragma once

#include <stdexcept>
#include <string>

namespace pelorand {

enum class ErrorKind { Value, ZeroDivision, Key, Index, Overflow, Type, Runtime };

// The operation of Python's own that failed, for an error the interpreter
// would raise itself. The binding layer redoes it through the interpreter on
// the same operands, so the message is the running Python's (they change
// between versions: "float division by zero" became "division by zero").
enum class PyOperation : unsigned char {
    None,
    TrueDivide,   // a / b of two floats
    Modulo,       // a % b
    FloorDivide,  // a // b
    Divmod,       // divmod(a, b)
    Power,        // a ** b
    Log,          // math.log(a)
    LogBase,      // math.log(a, b)
    Log10,        // math.log10(a)
    Sqrt,         // math.sqrt(a)
    Exp,          // math.exp(a)
    Acos,         // math.acos(a)
    Asin,         // math.asin(a)
    Atanh,        // math.atanh(a)
    Sin,          // math.sin(a)
    Cos,          // math.cos(a)
    Tan,          // math.tan(a)
    Int,          // int(a) of a float (math.ceil and round convert the same way)
    MaxOfEmpty,   // max() of an empty sequence
    MinOfEmpty,   // min() of an empty sequence
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    // An error of Python's own operation `op` on a and b; the message is
    // shown only should the interpreter, against expectation, not raise.
    Error(ErrorKind kind, const std::string& message, PyOperation op, double a, double b)
        : std::runtime_error(message), kind_(kind), op_(op), a_(a), b_(b) {}
    ErrorKind kind() const noexcept { return kind_; }
    PyOperation operation() const noexcept { return op_; }
    double first_operand() const noexcept { return a_; }
    double second_operand() const noexcept { return b_; }

private:
    ErrorKind kind_;
    PyOperation op_ = PyOperation::None;
    double a_ = 0.0, b_ = 0.0;
};

[[noreturn]] inline void fail(ErrorKind kind, const std::string& message) { throw Error(kind, message); }
[[noreturn]] inline void fail(ErrorKind kind, const std::string& message, PyOperation op, double a, double b = 0.0) {
    throw Error(kind, message, op, a, b);
}

}  // namespace pelorand
