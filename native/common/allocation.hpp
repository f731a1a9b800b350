// Storage whose size a caller's input decides. Running out of memory is a
// MemoryError that names what could not be stored and how large it was,
// never a bare "std::bad_alloc"; everything here is plain C++ and safe
// without the GIL.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelorand {

// A std::bad_alloc with a message of its own: nanobind raises it as
// MemoryError with this text.
class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// "Not enough memory for <quantity>: <count> values (<size>)."
[[noreturn]] inline void out_of_memory(const std::string& quantity, double count,
                                       std::size_t value_size = sizeof(double)) {
    const double bytes = count * static_cast<double>(value_size);
    char size[32];
    if (bytes >= 1e9) {
        std::snprintf(size, sizeof size, "%.1f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(size, sizeof size, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(size, sizeof size, "%.1f kB", bytes / 1e3);
    }
    char values[32];
    std::snprintf(values, sizeof values, "%.0f", count);
    throw OutOfMemory("Not enough memory for " + quantity + ": " + values + " values (" + size + ").");
}

// Fails with OutOfMemory when a block of `count` values cannot be had at
// all. It is tried through malloc, which reports a failure by returning null
// in every build (the sanitizer's operator new stops the process instead),
// and given back at once: nothing of it is touched. The block is held in a
// volatile, since clang drops a malloc whose block is only freed.
inline void require_memory(const std::string& quantity, double count, std::size_t value_size = sizeof(double)) {
    const double bytes = count * static_cast<double>(value_size);
    if (!(bytes < static_cast<double>(static_cast<std::size_t>(-1)) / 2)) out_of_memory(quantity, count, value_size);
    void* volatile block = std::malloc(bytes > 0 ? static_cast<std::size_t>(bytes) : 1);
    if (block == nullptr) out_of_memory(quantity, count, value_size);
    std::free(block);
}

// make(), which allocates room for `count` values of type T (a double count,
// so a product of sizes cannot wrap), with a failure to get that memory as
// OutOfMemory. A positive count is tried first (require_memory), so a size
// the machine cannot hold fails before make() starts; otherwise make()
// decides what the count means.
template <class T = double, class Make>
auto allocating(const std::string& quantity, double count, Make&& make) -> decltype(make()) {
    if (count > 0.0) require_memory(quantity, count, sizeof(T));
    try {
        return make();
    } catch (const std::bad_alloc&) {
        out_of_memory(quantity, count, sizeof(T));
    } catch (const std::length_error&) {
        out_of_memory(quantity, count, sizeof(T));
    }
}

// Room for `count` elements.
template <class T>
void reserve_for(std::vector<T>& v, double count, const std::string& quantity) {
    if (!(count <= static_cast<double>(v.max_size()))) out_of_memory(quantity, count, sizeof(T));
    allocating<T>(quantity, count, [&] { v.reserve(static_cast<std::size_t>(count)); });
}

// `count` zeros, allocated before a run starts so a run whose results cannot
// be held fails at once.
inline std::vector<double> allocate_doubles(double count, const std::string& quantity) {
    std::vector<double> v;
    reserve_for(v, count, quantity);
    v.resize(static_cast<std::size_t>(count));
    return v;
}

// The history of a run whose length is known only at its end, appended row
// by row as steps are taken: rows of `width` doubles in one malloc'ed block
// that grows geometrically through realloc (large blocks are moved by
// remapping their pages, not by copying) and is trimmed to the rows held when
// it is handed over, so a result keeps only the rows of its run.
class GrowingRows {
public:
    GrowingRows(std::string quantity, std::size_t width) : quantity_(std::move(quantity)), width_(width) {}
    ~GrowingRows() { std::free(data_); }
    GrowingRows(GrowingRows&& other) noexcept { *this = std::move(other); }
    GrowingRows& operator=(GrowingRows&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            quantity_ = std::move(other.quantity_);
            width_ = other.width_;
            rows_ = other.rows_;
            capacity_ = other.capacity_;
            data_ = std::exchange(other.data_, nullptr);
            other.rows_ = other.capacity_ = 0;
        }
        return *this;
    }
    GrowingRows(const GrowingRows&) = delete;
    GrowingRows& operator=(const GrowingRows&) = delete;

    void append(const double* row) {
        if (rows_ == capacity_) grow();
        double* out = data_ + rows_ * width_;
        for (std::size_t i = 0; i < width_; ++i) out[i] = row[i];
        ++rows_;
    }
    void append(double value) { append(&value); }  // a history of width 1

    std::size_t rows() const { return rows_; }
    std::size_t width() const { return width_; }
    double back() const { return data_[rows_ * width_ - 1]; }

    // The block, trimmed to rows()·width() values (never null), for the
    // caller to free with std::free; the history is empty afterwards.
    double* release() {
        const std::size_t bytes = (rows_ * width_ > 0 ? rows_ * width_ : 1) * sizeof(double);
        double* out = static_cast<double*>(std::realloc(data_, bytes));
        if (out == nullptr) {
            if (data_ == nullptr) out_of_memory(quantity_, 1.0);
            out = data_;  // a failed shrink leaves the block as it was
        }
        data_ = nullptr;
        rows_ = capacity_ = 0;
        return out;
    }

private:
    void grow() {
        const double wanted = capacity_ == 0 ? 16.0 : 2.0 * static_cast<double>(capacity_);
        const double values = wanted * static_cast<double>(width_ > 0 ? width_ : 1);
        if (!(values * sizeof(double) < static_cast<double>(static_cast<std::size_t>(-1)) / 2)) {
            out_of_memory(quantity_, values);
        }
        auto* grown = static_cast<double*>(std::realloc(data_, static_cast<std::size_t>(values) * sizeof(double)));
        if (grown == nullptr) out_of_memory(quantity_, values);
        data_ = grown;
        capacity_ = static_cast<std::size_t>(wanted);
    }

    std::string quantity_;
    std::size_t width_ = 1;
    std::size_t rows_ = 0, capacity_ = 0;
    double* data_ = nullptr;
};

}  // namespace pelorand
