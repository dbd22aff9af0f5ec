#include "motionblur/motionblur_x86.h"

namespace kelvf {

void motionblur_blend_row_sse2(std::uint8_t *pic, std::uint8_t *hist, int n, int w) { blend_row(pic, hist, n, w); }

}  // namespace kelvf
