/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * One stream through the anti-flicker filter: a synthetic 320x240 clip whose
 * brightness swings from picture to picture, before and after.
 */
#include <kelvf.h>

#include <stdio.h>
#include <stdlib.h>

enum { W = 320, H = 240, FRAMES = 30 };

static double mean_luma(const uint8_t *y) {
    unsigned long sum = 0;
    for (int i = 0; i < W * H; ++i) sum += y[i];
    return (double)sum / (W * H);
}

int main(void) {
    uint8_t *pic = malloc(W * H * 3 / 2);
    if (!pic) return 1;

    vf_frame frame = {0};
    frame.plane_count = 3;
    frame.planes[0] = (vf_plane){pic, H, W, H, W};
    frame.planes[1] = (vf_plane){pic + W * H, H / 2, W / 2, H / 2, W / 2};
    frame.planes[2] = (vf_plane){pic + W * H * 5 / 4, H / 2, W / 2, H / 2, W / 2};

    antiflicker_state *af = NULL;
    int32_t st = kel_antiflicker_create(&af, 10, 8);
    if (st != 0) {
        fprintf(stderr, "kel_antiflicker_create: status %d\n", st);
        return 1;
    }

    double prev_in = 0, prev_out = 0, flicker_in = 0, flicker_out = 0;
    for (int f = 0; f < FRAMES; ++f) {
        int swing = (f % 2 ? 18 : -18) + (f * 7) % 11 - 5;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                int v = 60 + (x + 2 * y + 3 * f) % 100 + swing;
                pic[y * W + x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        for (int i = W * H; i < W * H * 3 / 2; ++i) pic[i] = 128;

        double in = mean_luma(pic);
        st = kel_antiflicker_filter(af, &frame);
        if (st != 0) {
            fprintf(stderr, "kel_antiflicker_filter: frame %d, status %d\n", f, st);
            return 1;
        }
        double out = mean_luma(pic);
        if (f > 0) {
            flicker_in += in > prev_in ? in - prev_in : prev_in - in;
            flicker_out += out > prev_out ? out - prev_out : prev_out - out;
        }
        prev_in = in;
        prev_out = out;
        printf("frame %2d  mean luma in %6.2f  out %6.2f\n", f, in, out);
    }
    printf("mean frame-to-frame change of the mean luma: in %.2f, out %.2f\n", flicker_in / (FRAMES - 1),
           flicker_out / (FRAMES - 1));

    kel_antiflicker_destroy(af);
    free(pic);
    return 0;
}
