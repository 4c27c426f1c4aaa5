#pragma once
// matrix<T>: the one array type of the processing code (images, sample blocks,
// elevation tiles, geometry grids, small dense systems). One contiguous row-major
// block of lines x pixels elements; element [i][j] is at i * pixels + j.
//
// Every element is zero after allocation (the raw SLC and interferogram buffers rely
// on it, and it keeps results deterministic for the other element types too).
// Sizes are 32-bit: lines * pixels must stay below 2^32, else allocation throws.
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/proc_error.h"

using real4 = float;
using real8 = double;
using complr4 = std::complex<float>;
using complr8 = std::complex<double>;
using int16 = std::int16_t;

// Complex 16-bit integer sample as stored in the products (real part first).
struct compli16 {
    std::int16_t re = 0;
    std::int16_t im = 0;
    friend bool operator==(compli16 a, compli16 b) { return a.re == b.re && a.im == b.im; }
};

template <class T>
class matrix {
    // Blocks are raw memory copied with memcpy and cleared to all-zero bytes.
    static_assert(std::is_trivially_copyable<T>::value, "matrix elements are plain numbers");

public:
    matrix() = default;
    matrix(std::uint32_t lines, std::uint32_t pixels) { allocate(lines, pixels); }

    matrix(const matrix& other)
    {
        if (!other.empty()) {
            allocate_for_copy(other);
            std::memcpy(static_cast<void*>(block_.get()), other.block_.get(), sizeof(T) * size_);
        }
    }
    matrix(matrix&& other) noexcept { swap(other); }

    // Copy assignment from an empty matrix leaves the target as it is; from a
    // non-empty one the target takes its shape and a copy of its block.
    matrix& operator=(const matrix& other)
    {
        if (this == &other || other.empty()) return *this;
        if (lines_ != other.lines_ || pixels_ != other.pixels_) {
            release();
            allocate_for_copy(other);
        }
        std::memcpy(static_cast<void*>(block_.get()), other.block_.get(), sizeof(T) * size_);
        return *this;
    }
    matrix& operator=(matrix&& other) noexcept
    {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }

    void swap(matrix& other) noexcept
    {
        std::swap(block_, other.block_);
        std::swap(lines_, other.lines_);
        std::swap(pixels_, other.pixels_);
        std::swap(size_, other.size_);
    }

    // Frees the block; the matrix is then empty with zero sizes. Harmless twice.
    void release() noexcept
    {
        block_.reset();
        lines_ = pixels_ = size_ = 0;
    }

    // Same shape: keeps the data. Otherwise reallocates with every element zero.
    void resize(std::uint32_t lines, std::uint32_t pixels)
    {
        if (lines == lines_ && pixels == pixels_ && block_) return;
        release();
        allocate(lines, pixels);
    }

    // Sets every element to v.
    void fill(const T& v)
    {
        for (std::uint32_t k = 0; k < size_; ++k) block_[k] = v;
    }

    std::uint32_t lines() const { return lines_; }
    std::uint32_t pixels() const { return pixels_; }
    std::uint32_t size() const { return size_; }
    bool empty() const { return !block_; }

    // Row pointer: m[i][j] is the element at line i, pixel j (no bound checks).
    T* operator[](std::uint32_t line) { return block_.get() + static_cast<size_t>(line) * pixels_; }
    const T* operator[](std::uint32_t line) const
    {
        return block_.get() + static_cast<size_t>(line) * pixels_;
    }
    T& operator()(std::uint32_t line, std::uint32_t pixel)
    {
        return block_[static_cast<size_t>(line) * pixels_ + pixel];
    }
    const T& operator()(std::uint32_t line, std::uint32_t pixel) const
    {
        return block_[static_cast<size_t>(line) * pixels_ + pixel];
    }

    T* data() { return block_.get(); }
    const T* data() const { return block_.get(); }
    T* begin() { return block_.get(); }
    T* end() { return block_.get() + size_; }
    const T* begin() const { return block_.get(); }
    const T* end() const { return block_.get() + size_; }

private:
    // calloc hands out large blocks as fresh zero pages, so clearing costs no pass over
    // the memory (a burst of 1500 x 25000 samples is 300 MB).
    void allocate(std::uint32_t lines, std::uint32_t pixels)
    {
        const std::uint64_t n = static_cast<std::uint64_t>(lines) * pixels;
        if (n >= (std::uint64_t(1) << 32))
            throw ProcError("code 502: allocation too large, size: " + std::to_string(lines) + ", " +
                            std::to_string(pixels));
        lines_ = lines;
        pixels_ = pixels;
        size_ = static_cast<std::uint32_t>(n);
        if (n == 0) {
            // A zero-sized matrix is empty.
            lines_ = pixels_ = size_ = 0;
            return;
        }
        T* p = static_cast<T*>(std::calloc(n, sizeof(T)));
        if (!p) {
            lines_ = pixels_ = size_ = 0;
            throw ProcError("code 502: second allocation failed: size: " + std::to_string(lines) + ", " +
                            std::to_string(pixels));
        }
        block_.reset(p);
    }

    // A block of other's shape with its pages mapped: memcpy streams a large block past
    // the cache, which into pages not yet mapped is about a third slower than mapping
    // them first by writing one byte of each page.
    void allocate_for_copy(const matrix& other)
    {
        allocate(other.lines_, other.pixels_);
        volatile char* bytes = reinterpret_cast<volatile char*>(block_.get());
        const size_t n = sizeof(T) * size_;
        for (size_t k = 0; k < n; k += 4096) bytes[k] = 0;
    }

    struct FreeBlock {
        void operator()(T* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<T[], FreeBlock> block_;
    std::uint32_t lines_ = 0;
    std::uint32_t pixels_ = 0;
    std::uint32_t size_ = 0;
};
