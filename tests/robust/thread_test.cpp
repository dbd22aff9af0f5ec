// SPDX-License-Identifier: BSD-2-Clause
// Many threads, each with states of its own, run the same streams at once;
// every thread must see exactly what a single thread sees. Run under the
// thread sanitizer, this also shows that the filters share no data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "kelvf.h"
#include "picture.h"

using kelvf_test::TestPicture;

namespace {

// FNV-1a over statuses and whole picture buffers.
struct Digest {
    std::uint64_t h = 1469598103934665603ull;
    void add(const std::vector<std::uint8_t> &bytes) {
        for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    void add(std::int32_t v) { add(std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}); }
};

constexpr int kPictures = 24;

// A picture size that changes every few pictures, and content that drifts
// a little from one picture to the next, so gains, smoothing, blends and
// history rebuilds all happen.
struct Scene {
    explicit Scene(std::uint32_t seed) : rng(seed) {}
    TestPicture next(int i) {
        if (i % 8 == 0) {
            w = 2 * static_cast<int>(8 + rng() % 40);
            h = 2 * static_cast<int>(4 + rng() % 24);
            pad = 2 * static_cast<int>(rng() % 9);
            base = static_cast<int>(rng() % 200);
        }
        TestPicture p(w, h, w + pad, h + 2);
        for (int plane = 0; plane < 3; ++plane) p.fill_random(plane, rng, base, base + 55);
        base += static_cast<int>(rng() % 7) - 3;
        base = base < 0 ? 0 : base > 200 ? 200 : base;
        return p;
    }
    std::mt19937 rng;
    int w = 0, h = 0, pad = 0, base = 0;
};

std::uint64_t antiflicker_stream(std::uint32_t seed) {
    Digest d;
    antiflicker_state *s = nullptr;
    d.add(kel_antiflicker_create(&s, 1 + static_cast<int>(seed % 99), static_cast<int>(seed % 32)));
    Scene scene(seed);
    for (int i = 0; i < kPictures; ++i) {
        TestPicture p = scene.next(i);
        vf_frame f = p.frame();
        d.add(kel_antiflicker_filter(s, &f));
        d.add(p.bytes());
    }
    d.add(kel_antiflicker_destroy(s));
    return d.h;
}

std::uint64_t defog_stream(std::uint32_t seed) {
    Digest d;
    Scene scene(seed);
    for (int i = 0; i < kPictures; ++i) {
        // One contiguous I420 picture (even sizes, packed rows) between guards.
        TestPicture p = scene.next(i);
        const int w = p.geometry(0).width, h = p.geometry(0).height;
        std::vector<std::uint8_t> buf(kelvf_test::kGuard, kelvf_test::kGuardByte);
        for (int plane = 0; plane < 3; ++plane) {
            const std::vector<std::uint8_t> v = p.samples(plane);
            buf.insert(buf.end(), v.begin(), v.end());
        }
        buf.insert(buf.end(), kelvf_test::kGuard, kelvf_test::kGuardByte);
        const int low = static_cast<int>((seed + i) % 50), high = 51 + static_cast<int>((seed * 7 + i) % 50);
        d.add(KEL_DeFog(buf.data() + kelvf_test::kGuard, w, w, h, static_cast<std::uint8_t>(low),
                        static_cast<std::uint8_t>(high)));
        d.add(buf);
    }
    return d.h;
}

std::uint64_t motionblur_stream(std::uint32_t seed) {
    Digest d;
    motionblur_state *s = nullptr;
    d.add(kel_motionblur_create(&s));
    Scene scene(seed);
    for (int i = 0; i < kPictures; ++i) {
        TestPicture p = scene.next(i);
        vf_frame f = p.frame(1 + static_cast<int>((seed >> 3) % 3));
        d.add(kel_motionblur_filter(s, &f, static_cast<int>(seed + 5 * i) % 140 - 6));
        d.add(p.bytes());
    }
    d.add(kel_motionblur_destroy(s));
    return d.h;
}

std::uint64_t sharpen_stream(std::uint32_t seed) {
    Digest d;
    Scene scene(seed);
    sharpen_state *s = nullptr;
    for (int i = 0; i < kPictures; ++i) {
        TestPicture p = scene.next(i);
        const int w = p.geometry(0).width, h = p.geometry(0).height;
        if (i % 8 == 0) {
            // Sharpen follows one packed geometry per state.
            if (s) d.add(kel_sharpen_destroy(s));
            d.add(kel_sharpen_create(&s, w, h));
        }
        TestPicture packed(w, h);
        packed.for_each(0, [&](std::uint8_t &v, int x, int y) { v = p.at(0, x, y); });
        vf_frame f = packed.frame();
        d.add(kel_sharpen_filter(s, &f, static_cast<float>(static_cast<int>(seed % 9) + i % 3 - 4) * 0.1f));
        d.add(packed.bytes());
    }
    d.add(kel_sharpen_destroy(s));
    return d.h;
}

using Stream = std::uint64_t (*)(std::uint32_t);
const Stream kStreams[] = {
    antiflicker_stream,
    defog_stream,
    motionblur_stream,
    sharpen_stream,
};
constexpr std::uint32_t kSeeds[] = {1, 2, 77, 1234};

// Every stream of every seed, starting at stream `first`, so that different
// threads run different filters at the same moment; results in one order.
std::vector<std::uint64_t> run_all(std::size_t first = 0) {
    constexpr std::size_t kCount = sizeof kStreams / sizeof kStreams[0];
    constexpr std::size_t kSeedCount = sizeof kSeeds / sizeof kSeeds[0];
    std::vector<std::uint64_t> out(kCount * kSeedCount);
    for (std::size_t j = 0; j < kCount; ++j) {
        const std::size_t i = (first + j) % kCount;
        for (std::size_t k = 0; k < kSeedCount; ++k) out[i * kSeedCount + k] = kStreams[i](kSeeds[k]);
    }
    return out;
}

}  // namespace

TEST(Threads, ConcurrentStreamsMatchOneThread) {
    // The threads go first, so that whatever the library sets up on first
    // use is set up by several threads at once.
    constexpr int kThreads = 8;
    std::vector<std::vector<std::uint64_t>> got(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Start together, so the streams really overlap.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            got[t] = run_all(static_cast<std::size_t>(t));
        });
    for (auto &th : threads) th.join();
    const std::vector<std::uint64_t> expected = run_all();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[t], expected) << "thread " << t;
}

TEST(Threads, StreamsDependOnTheirInput) {
    // A digest that ignored the pictures would make the comparison above
    // vacuous.
    for (Stream s : kStreams) EXPECT_NE(s(1), s(2));
}
