// SPDX-License-Identifier: BSD-2-Clause
// Scene-cut detection on the luma of successive pictures.
//
// Each picture is reduced, in one read of its luma, to a thumbnail of block
// means (at most 32 x 18 blocks). Consecutive thumbnails are compared by
// their normalised correlation: every thumbnail has its mean taken out and is
// scaled to unit variance first, so a global change of gain or offset (a
// brighter or darker picture, a drift, a fade) leaves the correlation at
// about 1, a pan or a moving object lowers it a little, and two unrelated
// pictures land near 0 whatever their mean brightness. The reference is also
// tried moved by up to two blocks across and one down, and the best match
// counts, so that a fast pan is not taken for a cut.
#ifndef KELVF_HOST_SCENE_CUT_H
#define KELVF_HOST_SCENE_CUT_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvf_host {

class SceneCutDetector {
public:
    static constexpr int kThumbWidth = 32;
    static constexpr int kThumbHeight = 18;
    // 0 switches detection off; 100 reports a cut at nearly every picture.
    static constexpr int kMaxSensitivity = 100;
    // A cut below a correlation of 0.8. Measured on clips made from eleven
    // real photographs at 640 x 360 (tools/measure/scenecut_eval.py cuts):
    // 72 hard cuts (between scenes of any brightness, of equal mean, through
    // flicker) reached at most 0.73, and 7,700 frames without a cut (flicker
    // of +-30 %, a drift of +-40 %, a fade to black and back, pans of 2 to 32
    // samples a frame with and without flicker, a moving object, heavy
    // noise) kept at least 0.87: no miss and no false cut from 87 to 93,
    // and 90 is the middle.
    static constexpr int kDefaultSensitivity = 90;
    // A thumbnail whose block means spread by less than this (standard
    // deviation, in luma levels) carries no structure to correlate: black,
    // a uniform colour, the dark end of a fade.
    static constexpr double kFlatSpread = 1.0;
    // A flat picture next to one whose block means spread by at least this
    // much is a cut: black leaders, a cut to black or to a uniform colour.
    // A fade gets there gradually: a linear fade of n pictures from a scene
    // of spread s leaves at most 1 + s / n next to its flat end, and real
    // scenes spread by 30 to 50 (the camera and film clips of
    // tools/measure/footage.py: 37 to 52), so fades of 6 pictures or more
    // stay below 10, while the first shot after a black leader starts at its
    // full spread.
    static constexpr double kAbruptSpread = 10.0;

    // sensitivity is limited to 0..kMaxSensitivity.
    explicit SceneCutDetector(int sensitivity = kDefaultSensitivity);

    // Takes the next picture's luma plane (width x height samples, rows
    // stride bytes apart; any size, 0 x 0 included) and answers whether it
    // starts a new scene. The first picture of a stream is not reported:
    // the caller knows that a stream starts. A flat picture has nothing to
    // correlate, so between a flat picture and one with structure (either
    // way round) the verdict is the structured one's spread: from
    // kAbruptSpread on it is a cut (the first shot after a black leader, a
    // cut to black), below it the end of a fade. Two flat pictures in a row
    // are never a cut. A flat picture is not kept as the reference: the
    // first picture with little structure after it (a fade coming up) is
    // compared with the last one that had structure, so a fade out and in
    // again is no cut, and one into another scene is found where the new
    // scene shows.
    bool push(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride);

    // Forgets the pictures seen so far, as at the start of a stream.
    void reset();

    int sensitivity() const { return sensitivity_; }
    void set_sensitivity(int sensitivity);

    // Correlation of the last picture with the one it was compared with,
    // -1..1; 1 when there was nothing to compare (first picture, two flat
    // ones, a fade's flat end), 0 when a flat picture met an abrupt one.
    double last_similarity() const { return last_similarity_; }

    // The block means of the last picture with structure, row by row: block
    // (i, j) of a w x h picture covers columns i * w / tw up to (i + 1) * w /
    // tw and the same for rows, tw = min(w, kThumbWidth), th = min(h,
    // kThumbHeight). Empty before the first such picture.
    const std::vector<double> &last_thumbnail() const { return reference_; }

    // The correlation below which a sensitivity reports a cut:
    // 1 - 2 * (100 - sensitivity) / 100, so 0 never cuts (no correlation is
    // below -1) and 100 cuts whenever the pictures are not identical in
    // structure.
    static double cut_below(int sensitivity);

private:
    // Fills thumb_ with the block means of the plane; returns false for a
    // flat (or empty) picture.
    bool thumbnail(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride);

    int sensitivity_;
    bool have_reference_ = false;
    // The picture before: seen at all, flat, and its spread.
    bool have_last_ = false, last_flat_ = false;
    double last_spread_ = 0, spread_ = 0;
    double last_similarity_ = 1.0;
    int tw_ = 0, th_ = 0, ref_tw_ = 0, ref_th_ = 0;
    std::vector<double> thumb_, reference_;
    // Working buffers, kept so that a picture of a known size allocates nothing.
    std::vector<std::uint64_t> sums_;
    std::vector<std::uint16_t> column_;
    std::vector<int> edge_;
};

}  // namespace kelvf_host

#endif
