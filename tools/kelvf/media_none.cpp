// SPDX-License-Identifier: BSD-2-Clause
// A tool built without FFmpeg's libraries: Y4M and raw video only, and a
// message naming what is missing for a media file.
#include "media.h"

namespace kelvf_tool {

const MediaBackend *media_backend() { return nullptr; }

}  // namespace kelvf_tool
