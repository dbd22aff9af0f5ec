// SPDX-License-Identifier: BSD-2-Clause
// Limited-range video (luma 16..235, chroma 16..240) around filters that
// assume full range.
//
// Defog stretches every picture to 0..255; on limited-range video it is run
// between a mapping to full range and one back, so its stretch lands on
// 16..235. The other filters work on limited-range samples as they are; a
// RangeGuard then clamps what a filter pushed out of the legal range and
// leaves real headroom and footroom alone.
#ifndef KELVF_HOST_VIDEO_RANGE_H
#define KELVF_HOST_VIDEO_RANGE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelvf.h"

namespace kelvf_host {

enum class VideoRange { full, limited };

constexpr std::uint8_t kLumaLow = 16, kLumaHigh = 235, kChromaLow = 16, kChromaHigh = 240;

// A sample mapping as vector code evaluates it in 16-bit lanes: with d =
// min(max(v, lo), hi) - lo, base + ((((d << 8) | low) x mul >> 16) >> shift),
// the byte d over the byte low multiplied by mul and its high half taken
// (one unpack and one multiply for eight or sixteen samples). Each table's
// form is searched for when the table is made and checked there against all
// 256 entries; valid is false if none was found, and the table is used
// alone.
struct AffineMap {
    bool valid;
    std::uint8_t lo, hi, base, low, shift;  // shift 0..8
    std::uint16_t mul;
};

// One sample mapping per plane kind.
struct RangeLut {
    std::uint8_t luma[256];
    std::uint8_t chroma[256];
    AffineMap luma_form, chroma_form;
};

// Limited to full: luma 16..235 onto 0..255 as round((Y - 16) * 255 / 219),
// chroma 16..240 onto 0..255 as 128 + round((C - 128) * 255 / 224), halves
// away from 128 (so the map is symmetric about 128), the results limited to
// 0..255: samples beyond the legal range land on 0 or 255.
const RangeLut &limited_to_full();
// Full to limited: 16 + round(Y * 219 / 255) and 128 + round((C - 128) *
// 224 / 255), halves away from 128. After limited_to_full it gives back
// every legal sample exactly.
const RangeLut &full_to_limited();

// Writes lut[src] into dst for the width x height samples of src (dst has
// the same width and height; src and dst may be the same plane). form, when
// valid, is lut's affine form, which vector code evaluates instead.
void map_plane(const vf_plane &src, const vf_plane &dst, const std::uint8_t lut[256], const AffineMap &form);

// Maps planes 0..plane_count - 1 of src into dst: the luma table on plane 0,
// the chroma table on the others when map_chroma is set (otherwise they are
// copied, or left alone in place).
void map_frame(const vf_frame &src, const vf_frame &dst, const RangeLut &lut, bool map_chroma);

// The three planes of defog's contiguous buffer as a picture: luma rows pitch
// apart, the first chroma plane after height rows, the second after
// ceil(height / 2) chroma rows of the first, chroma rows pitch / 2 apart,
// width / 2 by ceil(height / 2) chroma samples.
vf_frame defog_buffer_frame(std::uint8_t *buffer, std::int32_t pitch, std::int32_t width, std::int32_t height);

// Whether defog on limited-range video maps the chroma too. Defog's new
// chroma depends on the old chroma and the stretch factor only (the luma
// terms cancel), and the stretch factor in full range is 255 / 219 smaller
// than on the limited luma, which already sets the chroma gain right. What
// mapping the chroma changes is where defog clamps it: mapped, its clamp at
// 0 and 255 lands on the legal 16..240 on the way back. Measured on eleven
// hazy limited-range photographs (tools/measure/scenecut_eval.py range):
// with limits 10 and 90, chroma outside 16..240 falls from 6.0 % of the
// samples to none and the chroma PSNR moves from 33.85 to 33.89 dB; with
// 2 and 98 from 0.06 % to none, 37.39 to 37.31 dB. The legal range at no
// measurable cost: the chroma is mapped.
constexpr bool kDefogMapsChroma = true;

// Defog on a limited-range picture given as plane views (any pitches, any
// width and height >= 1): the picture is mapped to full range into a
// contiguous buffer of defog's layout (an odd width padded with a copy of the
// last column, since defog takes even widths only), stretched there, and
// mapped back into the picture. The status is KEL_DeFog's; for every status
// but 0 the picture is left exactly as it was (the scratch took the mapping).
class LimitedRangeDefog {
public:
    explicit LimitedRangeDefog(bool map_chroma = kDefogMapsChroma) : map_chroma_(map_chroma) {}
    std::int32_t run(const vf_frame &picture, std::uint8_t low_limit, std::uint8_t high_limit);
    // The planes (bit i for plane i) that run() leaves in the legal range
    // on success: those it maps back, since full_to_limited() has no entry
    // outside the range.
    unsigned legal_planes() const { return map_chroma_ ? 7u : 1u; }

private:
    bool map_chroma_;
    std::vector<std::uint8_t> scratch_;
};

// The clamp rule for a filter run on limited-range video: a sample that the
// filter moved ends inside the legal range or, when it started outside,
// no further out than where it started; a sample the filter did not move
// stays. Formally, out = clamp(after, min(low, before), max(high, before)).
// Samples inside the legal range before need no memory (their bound is the
// legal range), so before() copies only the rows that hold a sample outside
// it, and after() clamps every other row against the legal range alone.
class RangeGuard {
public:
    // Remembers planes 0..planes - 1 of the picture before a filter runs
    // (plane 0 against 16..235, the others against 16..240). Bit i of
    // legal says that every sample of plane i is known to lie in its legal
    // range already (see legal()), which spares its scan.
    void before(const vf_frame &picture, int planes, unsigned legal = 0);
    // Applies the rule to the same planes of the picture after the filter.
    void after(const vf_frame &picture);
    // The planes (bit i for plane i) that after() left wholly in the legal
    // range: those where before() found no sample outside it, whose every
    // row after() clamps to the range alone.
    unsigned legal() const;

    // The rule for one sample.
    static std::uint8_t clamp_sample(std::uint8_t before, std::uint8_t after, std::uint8_t low, std::uint8_t high);

private:
    struct Plane {
        std::uint8_t low = 0, high = 255;
        std::vector<std::int32_t> saved_row;  // per row: its index in rows, or -1
        std::vector<std::uint8_t> rows;       // the copied rows, width bytes each
    };
    int planes_ = 0;
    Plane plane_[3];
};

}  // namespace kelvf_host

#endif
