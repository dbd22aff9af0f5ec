#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kelvf.h"
#include "picture.h"
#include "sharpen/sharpen.h"
#include "check_rows.h"

using kelvf_test::check_rows;
using kelvf_test::GuardedRow;
using kelvf_test::level_name;
using kelvf_test::RowCall;
using kelvf_test::TestPicture;

namespace {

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

// Three source rows holding exactly the columns -1..n the kernel may read,
// at different offsets, of one kind of content; a guarded dst.
auto rows_of_kind(const Table &t, int kind) {
    return [&t, kind](int n, int offset, std::mt19937 &rng) {
        RowCall<kelvf::sharpen_kernels> c{
            {GuardedRow(n + 2, offset), GuardedRow(n + 2, 2 * offset), GuardedRow(n + 2, 3 * offset), GuardedRow(n, offset)},
            nullptr,
            "kind " + std::to_string(kind)};
        for (int r = 0; r < 3; ++r) fill(c.rows[r], kind, rng);
        c.run = [n, &t](const kelvf::sharpen_kernels &k, std::vector<GuardedRow> &r) {
            k.row(r[0].data() + 1, r[1].data() + 1, r[2].data() + 1, r[3].data(), n, t.st.gain_table, t.st.gain_fit);
        };
        return c;
    };
}

// Every path against the scalar kernel, for each strength and content: rows
// of 0 to 130 centres at several alignments, then long rows.
TEST(SharpenSimd, RowsAgreeWithScalar) {
    const std::vector<int> widths = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 127, 128, 129, 130, 4096};
    for (float s : kStrengths) {
        SCOPED_TRACE(::testing::Message() << "strength " << s);
        const Table t(s);
        for (int kind = 0; kind < 3; ++kind)
            check_rows(kelvf::sharpen_kernels_c(), kelvf::sharpen_kernels_for, rows_of_kind(t, kind), {widths, 3, 5});
    }
}

// Whole filter through every path, strengths changing between pictures;
// the picture, its padding guards and chroma must match byte for byte.
TEST(SharpenSimd, FilterAgrees) {
    KELVF_FOR_EACH_SIMD_LEVEL(level) {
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
