#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kelvf.h"
#include "picture.h"
#include "sharpen/sharpen.h"
#include "simd_paths.h"

using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::TestPicture;

namespace {

// The levels at which this filter has kernels of its own.
bool optimised(kelvf::cpu_level l) { return kelvf::sharpen_kernels_for(l).row != kelvf::sharpen_row_c; }

struct Table {
    sharpen_state st{};
    explicit Table(float strength) { kelvf::sharpen_build_gain_table(&st, strength); }
};

const float kStrengths[] = {0.05f,
                            -0.05f,
                            0.5f,
                            1.0f / 3,
                            0.999f,
                            1.0f,
                            1.5f,
                            -3.7f,
                            0.0f,
                            -0.0f,
                            254.5f,
                            1e30f,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::denorm_min()};

// The vector kernels use the table's arithmetic form and fall back to the
// table only when there is none; every strength is expected to have one
// (the argument beside sharpen_fit_gain), which the fit checks entry by entry.
TEST(SharpenSimd, EveryStrengthHasAnExactArithmeticForm) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> near(-3.0f, 3.0f);
    for (float s : kStrengths) EXPECT_TRUE(Table(s).st.gain_fit.exact) << s;
    for (int i = 0; i < 100000; ++i) {
        const auto bits = static_cast<std::uint32_t>(rng());
        float any;
        std::memcpy(&any, &bits, sizeof any);
        for (float s : {any, near(rng)}) ASSERT_TRUE(Table(s).st.gain_fit.exact) << s << " bits " << bits;
    }
}

// Row content of three kinds: uniform noise, pure
// black and white (responses far beyond +-255), and a smooth ramp with
// small noise (responses around the smallest corrections).
void fill(GuardedRow &r, int kind, std::mt19937 &rng) {
    if (kind == 0) return r.fill_random(rng);
    std::uniform_int_distribution<int> bit(0, 1), small(-6, 6);
    for (int i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(kind == 1 ? 255 * bit(rng) : i % 200 + small(rng) + 20);
}

// Every path against the scalar kernel, for each strength and content: rows
// of 0 to 130 centres at several alignments, then long rows; source rows
// hold exactly the columns -1..n the kernel may read, dst is guarded.
TEST(SharpenSimd, RowsAgreeWithScalar) {
    std::mt19937 rng(5);
    KELVF_FOR_EACH_SIMD_LEVEL(level, optimised) {
        const auto k = kelvf::sharpen_kernels_for(level);
        for (float s : kStrengths) {
            const Table t(s);
            for (int kind = 0; kind < 3; ++kind) {
                for (int n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 127, 128, 129, 130, 4096}) {
                    for (int off = 0; off < 3; ++off) {
                        GuardedRow a(n + 2, off), c(n + 2, 2 * off), b(n + 2, 3 * off);
                        fill(a, kind, rng), fill(c, kind, rng), fill(b, kind, rng);
                        GuardedRow got(n, off), ref(n, off);
                        kelvf::sharpen_row_c(a.data() + 1, c.data() + 1, b.data() + 1, ref.data(), n, t.st.gain_table,
                                             t.st.gain_fit);
                        k.row(a.data() + 1, c.data() + 1, b.data() + 1, got.data(), n, t.st.gain_table, t.st.gain_fit);
                        ASSERT_EQ(got.bytes(), ref.bytes())
                            << level_name(level) << " strength " << s << " kind " << kind << " n " << n;
                    }
                }
            }
        }
    }
}

// Whole filter through every path, strengths changing between pictures;
// the picture, its padding guards and chroma must match byte for byte.
TEST(SharpenSimd, FilterAgrees) {
    KELVF_FOR_EACH_SIMD_LEVEL(level, optimised) {
        for (int w : {3, 34, 67, 130}) {
            const int h = 7;
            sharpen_state *ref = nullptr, *opt = nullptr;
            ASSERT_EQ(kelvf::sharpen_create_with(&ref, w, h, kelvf::sharpen_kernels_c()), 0);
            ASSERT_EQ(kelvf::sharpen_create_with(&opt, w, h, kelvf::sharpen_kernels_for(level)), 0);
            std::mt19937 rng(w);
            for (float s : kStrengths) {
                TestPicture a(w, h);
                a.fill_random(0, rng);
                TestPicture b = a;
                vf_frame fa = a.frame(), fb = b.frame();
                ASSERT_EQ(kel_sharpen_filter(ref, &fa, s), 0);
                ASSERT_EQ(kel_sharpen_filter(opt, &fb, s), 0);
                ASSERT_EQ(a.bytes(), b.bytes()) << level_name(level) << " w " << w << " strength " << s;
            }
            kel_sharpen_destroy(ref);
            kel_sharpen_destroy(opt);
        }
    }
}

}  // namespace
