// SPDX-License-Identifier: BSD-2-Clause
// libkelvfchain's C face as a program drives it, with every argument from
// the input: a chain of the filters with arbitrary values set, options of
// any value, and a short stream of pictures of any format, size, stride and
// plane geometry (the memory of each plane ending at its last sample, so
// the sanitizer fails any access past it), filtered in place or pushed,
// popped and finished. Every call either succeeds or returns -1 with a
// one-line message, the same one kelvf_chain_error then gives; a refused
// picture is left as it was; each pushed picture comes back exactly once.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "kelvf_chain.h"

using kelvf_fuzz::FuzzInput;

namespace {

// A failed call's message: one line, and the chain's latest error.
void check_failure(const kelvf_chain *c, const kelvf_chain_failure &f) {
    const std::size_t n = strnlen(f.message, sizeof f.message);
    FUZZ_CHECK(n > 0 && n < sizeof f.message);
    FUZZ_CHECK(std::memchr(f.message, '\n', n) == nullptr);
    FUZZ_CHECK(std::strcmp(kelvf_chain_error(c), f.message) == 0);
}

struct Picture {
    std::vector<std::vector<std::uint8_t>> memory;
    kelvf_chain_picture picture = {};
};

// Planes near the format's own geometry, sometimes off by a sample or a
// row, strides at or past the width (or, now and then, anything).
Picture make_picture(FuzzInput &in, std::mt19937 &rng) {
    Picture p;
    kelvf_chain_picture &pic = p.picture;
    pic.format = in.u8() % 8 == 0 ? in.int_arg(0, 2) : in.range(0, 2);
    pic.width = in.range(0, 70);
    pic.height = in.range(0, 40);
    const bool nv12 = pic.format == KELVF_CHAIN_NV12;
    const int planes = nv12 ? 2 : 3;
    p.memory.resize(3);
    for (int i = 0; i < planes; ++i) {
        kelvf_chain_plane &pl = pic.planes[i];
        const int cw = (pic.width + 1) / 2, ch = (pic.height + 1) / 2;
        pl.width = i == 0 ? pic.width : nv12 ? 2 * cw : cw;
        pl.height = i == 0 ? pic.height : ch;
        if (in.u8() % 16 == 0) pl.width += in.range(-1, 1);
        if (in.u8() % 16 == 0) pl.height += in.range(-1, 1);
        pl.stride = in.u8() % 16 == 0 ? in.int_arg(0, 100) : pl.width + in.range(0, 9);
        if (pl.width < 0 || pl.height < 0 || pl.stride < pl.width || pl.stride > 200) continue;  // no memory
        const std::size_t bytes =
            pl.height ? static_cast<std::size_t>(pl.height - 1) * static_cast<std::size_t>(pl.stride) + pl.width : 0;
        p.memory[i].resize(bytes);
        for (auto &b : p.memory[i]) b = static_cast<std::uint8_t>(rng());
        pl.data = bytes ? p.memory[i].data() : nullptr;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzInput in(data, size);
    std::mt19937 rng(in.seed());
    static const char *const kChains[] = {"",
                                          "antiflicker",
                                          "defog",
                                          "antiflicker,defog",
                                          "sharpen,motionblur",
                                          "antiflicker=window=3,defog,sharpen,motionblur"};
    kelvf_chain_failure f;
    kelvf_chain *c = kelvf_chain_parse(kChains[in.u8() % 6], &f);
    FUZZ_CHECK(c != nullptr);
    FUZZ_CHECK(std::strcmp(kelvf_chain_error(c), "") == 0);

    // Parameter values: out of range, NAN or fine; a refusal keeps the old one.
    for (int k = in.range(0, 3); k > 0; --k) {
        const int32_t stage = in.int_arg(0, 3), param = in.int_arg(0, 3);
        const double before = kelvf_chain_get(c, stage, param);
        const double value = in.flag() ? static_cast<double>(in.float_arg()) : in.int_arg(-2, 120);
        if (kelvf_chain_set(c, stage, param, value) != 0) {
            FUZZ_CHECK(kelvf_chain_error(c)[0] != '\0');
            const double now = kelvf_chain_get(c, stage, param);
            FUZZ_CHECK(now == before || (now != now && before != before));
        }
    }
    // Options of any value; a refusal keeps the old ones.
    if (in.flag()) {
        kelvf_chain_options o, before, after;
        kelvf_chain_get_options(c, &before);
        o = before;
        const int32_t n = kelvf_chain_option_count();
        for (int k = in.range(0, 3); k > 0; --k) o.value[in.range(0, n - 1)] = in.int_arg(-2, 101);
        if (kelvf_chain_set_options(c, &o, &f) != 0) {
            check_failure(c, f);
            kelvf_chain_get_options(c, &after);
            FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
        }
    }

    int64_t pushed = 0, popped = 0;
    // The pushed pictures' memory stays alive until popped (a move keeps
    // each plane's buffer where it is).
    std::vector<Picture> held;
    const bool push = in.flag() || kelvf_chain_latency(c) > 0;
    for (int n = in.range(1, 6); n > 0; --n) {
        Picture p = make_picture(in, rng);
        const std::vector<std::vector<std::uint8_t>> copy = p.memory;
        if (!push) {
            int32_t statuses[8];
            if (kelvf_chain_filter(c, &p.picture, statuses, &f) != 0) {
                check_failure(c, f);
                FUZZ_CHECK(p.memory == copy);
            }
            continue;
        }
        held.push_back(std::move(p));
        if (kelvf_chain_push(c, &held.back().picture, nullptr, pushed, &f) != 0) {
            check_failure(c, f);
            kelvf_chain_restart(c);  // the held pictures are the caller's again
            held.clear();
            popped = pushed;
            continue;
        }
        ++pushed;
        kelvf_chain_finished done;
        while (kelvf_chain_pop(c, &done) == 1) FUZZ_CHECK(done.frame == popped++);
        if (popped == pushed) held.clear();
    }
    if (push) {
        if (kelvf_chain_finish(c, &f) != 0) {
            check_failure(c, f);
        } else {
            kelvf_chain_finished done;
            while (kelvf_chain_pop(c, &done) == 1) FUZZ_CHECK(done.frame == popped++);
            FUZZ_CHECK(popped == pushed);
        }
    }
    kelvf_chain_free(c);
    return 0;
}
