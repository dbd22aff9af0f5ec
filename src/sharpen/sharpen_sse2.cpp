#include "sharpen/sharpen_x86.h"

namespace kelvf {

KELVF_SHARPEN_ROW(sharpen_row_sse2) { sharpen_row(above, cur, below, dst, n, gain, fit); }

}  // namespace kelvf
