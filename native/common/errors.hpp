// Errors raised by plain C++ kernels. Kernels know nothing about Python; the
// binding layer turns an Error into the Python exception of the same kind
// (see install_error_translator in pyhelpers.hpp).
#pragma once

#include <stdexcept>
#include <string>

namespace pelorand {

enum class ErrorKind { Value, ZeroDivision, Key, Index, Overflow, Type, Runtime };

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

[[noreturn]] inline void fail(ErrorKind kind, const std::string& message) { throw Error(kind, message); }

}  // namespace pelorand
