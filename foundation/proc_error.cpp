/*
 * Formats printf-style into std::string in two passes, the first measuring the length on a copy of
 * the argument list because a va_list is used up once read; a zero length or an error gives an
 * empty string.
 */
#include "foundation/proc_error.h"

#include <cstdio>
#include <vector>

std::string vstrfmt(const char* fmt, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt, args);
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string strfmt(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string s = vstrfmt(fmt, args);
    va_end(args);
    return s;
}

void throw_proc_error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string s = vstrfmt(fmt, args);
    va_end(args);
    throw ProcError(s);
}
