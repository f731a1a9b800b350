// Result storage sized before a run starts: a size the machine cannot hold
// fails at once with Python's MemoryError (std::bad_alloc), also when it is
// beyond what a std::vector can address (std::length_error otherwise).
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace pelorand {

inline std::vector<double> allocate_doubles(std::size_t n) {
    try {
        return std::vector<double>(n);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

// Reserves room for n doubles (pages are committed only when written).
inline void reserve_doubles(std::vector<double>& v, std::size_t n) {
    try {
        v.reserve(n);
    } catch (const std::length_error&) {
        throw std::bad_alloc();
    }
}

}  // namespace pelorand
