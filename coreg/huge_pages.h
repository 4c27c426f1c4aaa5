#pragma once
// Large work matrices of the burst pipeline (hundreds of MB each, allocated per pair)
// are backed by 2 MB pages where the system allows it: mapping them on first write
// and unmapping them on release then costs a 512th of the page operations, which on
// 4 KB pages take a tenth of a second per pair. Linux only; elsewhere nothing.
#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "foundation/matrix.h"

namespace coreg_detail {

// Asks for 2 MB pages for the whole 2 MB-aligned part of a fresh matrix's block. A
// hint: it must come before the block is first written, and a refusal (an old kernel,
// huge pages switched off) only leaves the ordinary pages, so its result is not
// checked.
template <class T>
void advise_huge_pages(matrix<T>& m)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(m.size());
    if (bytes < 4 * kHuge) return;
    const auto start = reinterpret_cast<std::uintptr_t>(m.data());
    const std::uintptr_t begin = (start + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHuge - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)m;
#endif
}

} // namespace coreg_detail
