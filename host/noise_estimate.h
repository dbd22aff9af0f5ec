// SPDX-License-Identifier: BSD-2-Clause
// How much noise a picture carries, from its flattest parts.
//
// Each 16 x 16 block of the luma is filtered with the 3x3 kernel
//   1 -2  1
//  -2  4 -2
//   1 -2  1
// (a second difference across and down: it cancels any plane and any ramp,
// so smooth shading gives nothing, and white noise of deviation s gives a
// response of deviation 6 s). The mean absolute response over a block, times
// sqrt(pi / 2) / 6, is that block's noise if the block holds no detail; the
// picture's noise is the tenth percentile over the blocks, the flattest
// tenth, where detail is least. Blocks near black or white are left out:
// clipping there hides the noise. Texture everywhere reads as noise, so the
// estimate errs high, never low, on busy pictures.
#ifndef KELVF_HOST_NOISE_ESTIMATE_H
#define KELVF_HOST_NOISE_ESTIMATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvf_host {

class NoiseEstimator {
public:
    static constexpr int kBlock = 16;
    // Blocks whose mean is outside these levels are left out.
    static constexpr int kDarkest = 20, kBrightest = 235;

    // The deviation of the luma's noise in levels, or -1 when the picture
    // holds no block to measure (smaller than 18 x 18, or every block near
    // black or white). Any stride of at least the width.
    double estimate(const std::uint8_t *luma, int width, int height, std::ptrdiff_t stride);

private:
    std::vector<double> blocks_;  // kept: a picture of a known size allocates nothing
};

// Sharpen's automatic strength: full (kStrength, the numeric default) up to
// a scene noise of kCleanNoise, none from kNoisyNoise on, in a straight line
// between. Measured on real camera and film clips (tools/measure/footage.py
// sharpen), blurred by sigma 0.8 to 1.5 and given noise of sigma 0 to 4,
// against the clean clips: the best fixed strength was 0.15 to 0.3 without
// noise (estimates 0.0 to 0.35), 0.05 to 0.3 at noise 1 (0.74 to 1.08), at
// most 0.1 at noise 2 (1.44 to 1.95) and 0 at noise 4, where every strength
// lost against the input.
struct SharpenAuto {
    static constexpr double kStrength = 0.15;
    static constexpr double kCleanNoise = 0.5, kNoisyNoise = 1.25;
    // The pictures of a scene whose estimates are averaged; the strength
    // then holds to the scene's end.
    static constexpr int kScenePictures = 8;
    // noise < 0 (nothing measured): 0, nothing is sharpened blind.
    static double strength(double noise);
};

}  // namespace kelvf_host

#endif
