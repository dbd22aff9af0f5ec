// SPDX-License-Identifier: BSD-2-Clause
// Allocation shared by every filter: all memory comes from malloc/free so a
// host (or a test) that interposes the allocator sees every request.
#ifndef KELVF_COMMON_ALLOC_H
#define KELVF_COMMON_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace kelvf {

// malloc(0) may legally return null, which would be indistinguishable from a
// failure; a zero-byte buffer must still count as obtained, so ask for one.
inline void *alloc_bytes(std::size_t n) noexcept { return std::malloc(n ? n : 1); }

// Byte count of a w x h buffer, or -1 when it is negative or leaves int32_t
// (both outside every caller's contract; refusing them keeps a wrapped
// product from becoming a short buffer).
inline std::int64_t checked_area(std::int32_t w, std::int32_t h) noexcept {
    if (w < 0 || h < 0) return -1;
    std::int64_t n = static_cast<std::int64_t>(w) * h;
    return n > INT32_MAX ? -1 : n;
}

}  // namespace kelvf

#endif
