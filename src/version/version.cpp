// SPDX-License-Identifier: BSD-2-Clause
#include "kelvf.h"

#include <cstring>

namespace {
constexpr char kVersion[] = "KELRV200R008B02D011SP35";
static_assert(sizeof kVersion == KELVF_VERSION_BUFFER_SIZE, "the version text and its zero fill the documented buffer");
}  // namespace

extern "C" int32_t KEL_VF_GetVersion(char *buffer) {
    if (!buffer) return -1;
    // Exactly the text and its terminator: a caller's 24-byte buffer is
    // enough, and nothing past it is touched.
    std::memcpy(buffer, kVersion, sizeof kVersion);
    return 0;
}
