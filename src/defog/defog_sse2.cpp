#include "defog/defog_x86.h"

namespace kelvf {

void defog_histogram_sse2(const std::uint8_t *data, std::size_t pitch, int width, int height, std::uint32_t *hist) {
    histogram_plane(data, pitch, width, height, hist);
}
void defog_stretch_row_sse2(std::uint8_t *luma, int n, const defog_stretch &s) { stretch_luma(luma, n, s); }
void defog_stretch_chroma_row_sse2(std::uint8_t *luma, std::uint8_t *u, std::uint8_t *v, int n,
                                   const defog_stretch &s) {
    stretch_chroma_row(luma, u, v, n, s);
}

}  // namespace kelvf
