#pragma once
// The one error type of the processing code. Task bodies catch it first and show its
// text alone; other std::exception types are shown with a hint to check the inputs.
#include <cstdarg>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

class ProcError : public std::runtime_error {
public:
    explicit ProcError(const std::string& message) : std::runtime_error(message) {}
};

// printf-style formatting into a std::string (no fixed-size buffers).
std::string strfmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vstrfmt(const char* fmt, va_list args);

// Throws ProcError with a printf-style formatted message.
[[noreturn]] void throw_proc_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Exceptions must not leave an OpenMP region (that terminates the process). Run each
// iteration's body through run(); the first exception is kept and rethrown by rethrow()
// after the region.
class OmpExceptionCapture {
public:
    template <class F>
    void run(F&& body) noexcept
    {
        try {
            body();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!first_) first_ = std::current_exception();
        }
    }
    bool failed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(first_);
    }
    void rethrow()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first_) {
            std::exception_ptr e = first_;
            first_ = nullptr;
            std::rethrow_exception(e);
        }
    }

private:
    mutable std::mutex mutex_;
    std::exception_ptr first_;
};
