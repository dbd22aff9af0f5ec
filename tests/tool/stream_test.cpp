// SPDX-License-Identifier: BSD-2-Clause
// Y4M and raw I420 streams: what is read comes back out byte for byte,
// what is not 8-bit 4:2:0 or not whole is refused with a message that
// says why, and a run writes only whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "pipeline.h"
#include "tool_support.h"
#include "y4m.h"

using namespace kelvf_tool;
using kelvf_tool_test::random_payload;
using kelvf_tool_test::read_file;
using kelvf_tool_test::TempDir;
using kelvf_tool_test::write_file;

namespace {

// Reads the stream at `in` and writes it to `out` unchanged.
std::int64_t copy_stream(const std::string &in, const std::string &out, bool raw_in = false, int w = 0, int h = 0,
                         bool raw_out = false) {
    auto src = Input::open(in);
    FrameReader reader = raw_in ? FrameReader(*src, raw_format(w, h, 25, 1)) : FrameReader(*src);
    auto dst = Output::open(out);
    FrameWriter writer(*dst, reader.format(), raw_out);
    writer.begin();
    Picture pic(reader.format().width, reader.format().height);
    std::int64_t n = 0;
    while (reader.read(pic)) {
        EXPECT_EQ(pic.index, n);
        writer.write(pic);
        ++n;
    }
    dst->close();
    return n;
}

std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const Error &e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace

// Every accepted colour space, odd and even sizes (the odd ones unpack
// into a padded picture and pack again), frame parameters and the tags the
// tool does not interpret all survive a read and a write.
TEST(Y4m, RoundTripKeepsHeaderFramesAndSamples) {
    struct Case {
        const char *tags;
        int w, h;
    } cases[] = {
        {" W6 H4 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 6, 4},
        {" W7 H5 F30000:1001 It A16:15 C420mpeg2", 7, 5},
        {" W1 H1 F24:1 Ib A0:0 C420paldv", 1, 1},
        {" H3 W8 C420 Im XCOLORRANGE=FULL Zfuture", 8, 3},
        {" W5 H2", 5, 2},
    };
    std::mt19937 rng(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tags);
        TempDir dir;
        std::string stream = std::string("YUV4MPEG2") + c.tags + "\n";
        const char *params[] = {"", " Ixyz", " Xa=1 Xb=2"};
        for (const char *p : params) stream += std::string("FRAME") + p + "\n" + random_payload(c.w, c.h, rng);
        write_file(dir.file("in.y4m"), stream);
        EXPECT_EQ(copy_stream(dir.file("in.y4m"), dir.file("out.y4m")), 3);
        EXPECT_EQ(read_file(dir.file("out.y4m")), stream);
    }
}

TEST(Y4m, HeaderFieldsAreRead) {
    StreamFormat f = parse_stream_header("YUV4MPEG2 W1920 H1080 F30000:1001 Ip A1:1 C420jpeg XCOLORRANGE=FULL");
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    EXPECT_EQ(f.rate_num, 30000);
    EXPECT_EQ(f.rate_den, 1001);
    EXPECT_TRUE(f.full_range);
    EXPECT_EQ(parse_stream_header("YUV4MPEG2 W16384 H16384").width, kMaxDimension);
}

// Raw I420 in, Y4M out and back to raw: the samples are the same bytes.
TEST(Y4m, RawRoundTrip) {
    TempDir dir;
    std::mt19937 rng(2);
    const std::string raw = random_payload(9, 7, rng) + random_payload(9, 7, rng);
    write_file(dir.file("in.yuv"), raw);
    EXPECT_EQ(copy_stream(dir.file("in.yuv"), dir.file("mid.y4m"), true, 9, 7), 2);
    EXPECT_EQ(read_file(dir.file("mid.y4m")).substr(0, 38), "YUV4MPEG2 W9 H7 F25:1 Ip A1:1 C420jpeg");
    EXPECT_EQ(copy_stream(dir.file("mid.y4m"), dir.file("out.yuv"), false, 0, 0, true), 2);
    EXPECT_EQ(read_file(dir.file("out.yuv")), raw);
}

TEST(Y4m, RefusesWhatIsNot8Bit420OrHasNoSaneSize) {
    struct Case {
        const char *header, *message;
    } cases[] = {
        {"YUV4MPEG2 W8 H8 C422", "colour space C422 is not supported"},
        {"YUV4MPEG2 W8 H8 C444", "C444"},
        {"YUV4MPEG2 W8 H8 Cmono", "Cmono"},
        {"YUV4MPEG2 W8 H8 C420p10", "C420p10"},
        {"YUV4MPEG2 W8 H8 C444alpha", "C444alpha"},
        {"YUV4MPEG2 W8 H8 C411", "C411"},
        {"YUV4MPEG2 W0 H8", "width \"0\" is out of range: 1 to 16384"},
        {"YUV4MPEG2 W-8 H8", "width \"-8\" is not a number"},
        {"YUV4MPEG2 Wabc H8", "width \"abc\" is not a number"},
        {"YUV4MPEG2 W8 H", "height \"\" is not a number"},
        {"YUV4MPEG2 W8 H16385", "height \"16385\" is out of range"},
        {"YUV4MPEG2 W8 H4294967304", "height \"4294967304\" is out of range"},
        {"YUV4MPEG2 W8 H99999999999999999999", "out of range"},
        {"YUV4MPEG2 W8 H8x", "height \"8x\" is not a number"},
        {"YUV4MPEG2 H8", "has no width"},
        {"YUV4MPEG2 W8", "has no height"},
        {"YUV4MPEG2W8 H8", "not a Y4M stream"},
        {"RIFF....", "not a Y4M stream"},
    };
    for (const Case &c : cases)
        EXPECT_NE(error_of([&] { parse_stream_header(c.header); }).find(c.message), std::string::npos) << c.header;
}

// The input ends inside a frame's samples, inside a frame header, or inside
// the stream header: the frames before it are read, then an error names
// the frame. Ending exactly between frames is a clean end.
TEST(Y4m, TruncatedInputNamesTheFrame) {
    std::mt19937 rng(3);
    const std::string head = "YUV4MPEG2 W4 H2 C420jpeg\n";
    const std::string frame = "FRAME\n" + random_payload(4, 2, rng);  // 6 + 12 bytes
    const std::string whole = head + frame + frame + frame;
    struct Case {
        std::size_t keep;
        int frames;
        const char *message;
    } cases[] = {
        {whole.size(), 3, "(no error)"},
        {head.size() + 2 * frame.size(), 2, "(no error)"},
        {head.size() + 2 * frame.size() + 6 + 5, 2, "the input ends inside frame 2 (5 of 12 bytes)"},
        {head.size() + frame.size() + 3, 1, "the input ends inside the header of frame 1"},
        {head.size() + 6, 0, "the input ends inside frame 0 (0 of 12 bytes)"},
        {10, 0, "the input ends inside the stream header"},
        {0, 0, "is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keep);
        TempDir dir;
        write_file(dir.file("in.y4m"), whole.substr(0, c.keep));
        int frames = 0;
        std::string msg = error_of([&] {
            auto in = Input::open(dir.file("in.y4m"));
            FrameReader r(*in);
            Picture pic(4, 2);
            while (r.read(pic)) ++frames;
        });
        EXPECT_EQ(frames, c.frames);
        EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
    }
}

TEST(Y4m, MalformedFrameHeaderIsRefused) {
    TempDir dir;
    write_file(dir.file("in.y4m"), "YUV4MPEG2 W2 H2\nFRAMEX\n012345");
    auto in = Input::open(dir.file("in.y4m"));
    FrameReader r(*in);
    Picture pic(2, 2);
    EXPECT_EQ(error_of([&] { r.read(pic); }), "the header of frame 0 does not start with FRAME");
}

TEST(Y4m, RawInputCutInsideAFrame) {
    TempDir dir;
    std::mt19937 rng(4);
    write_file(dir.file("in.yuv"), random_payload(4, 4, rng) + random_payload(4, 4, rng).substr(0, 7));
    auto in = Input::open(dir.file("in.yuv"));
    FrameReader r(*in, raw_format(4, 4, 25, 1));
    Picture pic(4, 4);
    EXPECT_TRUE(r.read(pic));
    EXPECT_EQ(error_of([&] { r.read(pic); }), "the input ends inside frame 1 (7 of 24 bytes)");
}

// A whole run over a cut stream: the output holds the whole frames before
// the cut, and the run fails naming the frame.
TEST(Run, TruncatedInputLeavesOnlyWholeFrames) {
    TempDir dir;
    std::mt19937 rng(5);
    const std::string head = "YUV4MPEG2 W6 H4 F25:1 C420jpeg\n";
    std::string stream = head;
    for (int i = 0; i < 9; ++i) stream += "FRAME\n" + random_payload(6, 4, rng);
    write_file(dir.file("in.y4m"), stream.substr(0, stream.size() - 10));
    RunOptions o;
    o.input = dir.file("in.y4m");
    o.output = dir.file("out.y4m");
    o.chain = "antiflicker=window=3:threshold=0";
    o.progress = Progress::never;
    EXPECT_EQ(error_of([&] { run(o); }), "the input ends inside frame 8 (26 of 36 bytes)");
    EXPECT_EQ(read_file(o.output).size(), head.size() + 8 * (6 + 36));
}

TEST(Run, RefusesBeforeWritingAnything) {
    TempDir dir;
    std::mt19937 rng(6);
    const std::string stream = "YUV4MPEG2 W6 H4\nFRAME\n" + random_payload(6, 4, rng);
    write_file(dir.file("in.y4m"), stream);
    RunOptions o;
    o.input = dir.file("in.y4m");
    o.output = dir.file("out.y4m");
    o.stats_path = dir.file("stats.csv");
    o.progress = Progress::never;

    o.chain = "antiflicker=threshold=40";
    EXPECT_EQ(error_of([&] { run(o); }), "antiflicker: threshold=40 is out of range; threshold takes 0 to 31");
    o.chain = "";
    o.output = o.input;
    EXPECT_NE(error_of([&] { run(o); }).find("is the input file"), std::string::npos);
    o.output = dir.file("out.y4m");
    o.stats_path = o.input;
    EXPECT_NE(error_of([&] { run(o); }).find("is the input file"), std::string::npos);
    write_file(dir.file("bad.y4m"), "YUV4MPEG2 W6 H4 C444\n");
    o.input = dir.file("bad.y4m");
    o.stats_path = dir.file("stats.csv");
    EXPECT_NE(error_of([&] { run(o); }).find("C444"), std::string::npos);

    EXPECT_FALSE(kelvf_tool_test::exists(dir.file("out.y4m")));
    EXPECT_FALSE(kelvf_tool_test::exists(dir.file("stats.csv")));
    EXPECT_EQ(read_file(dir.file("in.y4m")), stream) << "the input is never touched";
}

// A full disk and a closed pipe both end the run with the system's reason,
// naming the first frame lost.
TEST(Run, WriteFailuresAreErrors) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    std::mt19937 rng(7);
    std::string stream = "YUV4MPEG2 W64 H64\n";
    for (int i = 0; i < 40; ++i) stream += "FRAME\n" + random_payload(64, 64, rng);
    write_file(dir.file("in.y4m"), stream);
    RunOptions o;
    o.input = dir.file("in.y4m");
    o.progress = Progress::never;
    if (kelvf_tool_test::exists("/dev/full")) {
        o.output = "/dev/full";
        EXPECT_EQ(error_of([&] { run(o); }), "cannot write /dev/full at frame 0: No space left on device");
    }

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    o.output = "-";
    std::string msg = error_of([&] { run(o); });
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_EQ(msg, "cannot write standard output at frame 0: Broken pipe");
}

// The statistics file: a row per frame with the luma figures before and
// after, and each filter's status.
TEST(Run, StatsRowsPerFrame) {
    TempDir dir;
    std::string stream = "YUV4MPEG2 W4 H2\n";
    for (int v : {100, 50}) stream += "FRAME\n" + std::string(8, static_cast<char>(v)) + std::string(4, '\x80');
    write_file(dir.file("in.y4m"), stream);
    RunOptions o;
    o.input = dir.file("in.y4m");
    o.output = dir.file("out.y4m");
    o.stats_path = dir.file("stats.csv");
    o.chain = "antiflicker=window=2:threshold=0";
    o.measure = true;
    o.progress = Progress::never;
    o.chain_options.lookahead = false;
    RunResult r = run(o);
    EXPECT_EQ(r.frame_count, 2);
    // Frame 1: window (100, 50), gain 150 / 100 = 1.5, so 50 becomes 75.
    EXPECT_EQ(read_file(o.stats_path),
              "frame,before_mean,before_min,before_max,after_mean,after_min,after_max,antiflicker_status,cut\n"
              "0,100.000,100,100,100.000,100,100,0,0\n"
              "1,50.000,50,50,75.000,75,75,0,0\n");
}

namespace {

// A clip of two still scenes (random textures), each picture of the second
// as bright on average as those of the first, brightness flickering.
std::string two_scene_stream(const std::string &tags, int first, int second) {
    const int w = 64, h = 36;
    std::mt19937 rng(3);
    std::string scene[2] = {random_payload(w, h, rng), random_payload(w, h, rng)};
    std::string s = "YUV4MPEG2 W64 H36 F25:1" + tags + "\n";
    for (int i = 0; i < first + second; ++i) {
        std::string f = scene[i >= first];
        const double gain = i % 2 ? 0.85 : 1.1;
        for (int k = 0; k < w * h; ++k)
            f[static_cast<std::size_t>(k)] = static_cast<char>(
                std::min(255.0, 40 + gain * (static_cast<std::uint8_t>(f[static_cast<std::size_t>(k)]) / 2)));
        s += "FRAME\n" + f;
    }
    return s;
}

}  // namespace

// The scene cut shows in the CSV's cut column and in the cut list, whose
// times come from the frame rate; switched off, there is none.
TEST(Run, CutsInTheStatsAndTheCutList) {
    TempDir dir;
    write_file(dir.file("in.y4m"), two_scene_stream("", 30, 20));
    RunOptions o;
    o.input = dir.file("in.y4m");
    o.output = dir.file("out.y4m");
    o.stats_path = dir.file("stats.csv");
    o.chain = "antiflicker,motionblur";
    o.progress = Progress::never;
    RunResult r = run(o);
    EXPECT_EQ(r.frame_count, 50);
    EXPECT_EQ(r.cuts, std::vector<std::int64_t>{30});
    const std::string csv = read_file(o.stats_path);
    EXPECT_EQ(csv.substr(0, csv.find('\n')).substr(csv.find('\n') - 4), ",cut");
    int rows = 0, cut_rows = 0;
    for (std::size_t at = csv.find('\n'); at + 1 < csv.size(); at = csv.find('\n', at + 1)) {
        const std::size_t end = csv.find('\n', at + 1);
        const std::string row = csv.substr(at + 1, end - at - 1);
        ++rows;
        if (row.back() == '1') {
            ++cut_rows;
            EXPECT_EQ(row.substr(0, 3), "30,");
        }
    }
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(cut_rows, 1);
    EXPECT_EQ(cut_list(r.cuts, 25, 1), "frame,seconds,time\n30,1.200,00:00:01.200\n");
    EXPECT_EQ(cut_list({90000}, 30000, 1001), "frame,seconds,time\n90000,3003.000,00:50:03.000\n");
    o.chain_options.scene_cuts = false;
    EXPECT_TRUE(run(o).cuts.empty());
}

// --range auto follows XCOLORRANGE and takes a stream without it (and raw
// input) for limited: defog's stretch then stays inside 16..235.
TEST(Run, RangeFollowsTheStreamsTagUnlessSet) {
    struct Case {
        const char *tags;
        kelvf_host::Range setting;
        bool raw, full;
    } cases[] = {
        {"", kelvf_host::Range::automatic, false, false},
        {" XCOLORRANGE=LIMITED", kelvf_host::Range::automatic, false, false},
        {" XCOLORRANGE=FULL", kelvf_host::Range::automatic, false, true},
        {" XCOLORRANGE=FULL", kelvf_host::Range::limited, false, false},
        {"", kelvf_host::Range::full, false, true},
        {"", kelvf_host::Range::automatic, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tags) + " " + kelvf_host::range_name(c.setting) + (c.raw ? " raw" : ""));
        TempDir dir;
        std::string stream = two_scene_stream(c.tags, 3, 0);
        if (c.raw) {
            std::string raw;
            for (std::size_t at = stream.find("FRAME\n"); at != std::string::npos; at = stream.find("FRAME\n", at + 1))
                raw += stream.substr(at + 6, 64 * 36 * 3 / 2);
            stream = raw;
        }
        write_file(dir.file("in"), stream);
        RunOptions o;
        o.input = dir.file("in");
        o.output = dir.file("out.y4m");
        o.raw_output = true;
        if (c.raw) {
            o.raw_width = 64;
            o.raw_height = 36;
        }
        o.chain = "defog";
        o.chain_options.range = c.setting;
        o.progress = Progress::never;
        o.measure = true;
        RunResult r = run(o);
        ASSERT_EQ(r.frames.size(), 3u);
        EXPECT_EQ(r.format.full_range, c.full);
        for (const auto &f : r.frames) {
            EXPECT_EQ(f.after.min, c.full ? 0 : 16);
            EXPECT_EQ(f.after.max, c.full ? 255 : 235);
        }
    }
}

// A parameter left to auto is measured from the stream (sharpen's strength
// from each scene's first pictures), so its filter sees the frames in order
// too: here the noise grows frame by frame, and a state that met the scene
// later would measure another strength.
TEST(Run, AutoParametersGiveTheBytesOfOneThread) {
    TempDir dir;
    const int w = 64, h = 48;
    std::mt19937 rng(3);
    std::string stream = "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + "\n";
    for (int i = 0; i < 24; ++i) {
        std::string f(static_cast<std::size_t>(w * h * 3 / 2), static_cast<char>(128));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int noise = i == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(1 + i / 2)) - i / 4;
                f[static_cast<std::size_t>(y * w + x)] = static_cast<char>(40 + x * 150 / w + y + noise);
            }
        stream += "FRAME\n" + f;
    }
    write_file(dir.file("in.y4m"), stream);
    std::string want;
    for (int threads : {1, 2, 8}) {
        RunOptions o;
        o.input = dir.file("in.y4m");
        o.output = dir.file("out.y4m");
        o.chain = "defog,sharpen";  // strength=auto, sharpen's default
        o.threads = threads;
        o.progress = Progress::never;
        EXPECT_EQ(run(o).frame_count, 24);
        if (threads == 1)
            want = read_file(o.output);
        else
            EXPECT_EQ(read_file(o.output), want) << threads << " threads";
    }
}

// Every thread count gives the bytes and statistics of one thread: the
// filters with a history see the frames in order, the others any frame on
// any thread. Odd sizes take the copying paths of defog and sharpen; the
// chains put history filters before, between and after the others.
TEST(Run, ThreadsGiveTheBytesOfOneThread) {
    const char *chains[] = {
        "antiflicker=window=4:threshold=20,defog,sharpen=strength=1,motionblur=weight=90",
        "defog=low=30:high=70,motionblur,sharpen=strength=-0.7,antiflicker=window=3",
        "sharpen,defog",
    };
    struct Size {
        int w, h;
    } sizes[] = {{48, 32}, {37, 21}};
    std::mt19937 rng(8);
    for (const Size &sz : sizes) {
        TempDir dir;
        // Frames that drift and flicker, so every filter has work.
        std::string stream = "YUV4MPEG2 W" + std::to_string(sz.w) + " H" + std::to_string(sz.h) + "\n";
        std::string base = random_payload(sz.w, sz.h, rng);
        for (int i = 0; i < 30; ++i) {
            std::string f = base;
            for (char &c : f)
                c = static_cast<char>((static_cast<unsigned char>(c) / 2 + (i * 37) % 90 + rng() % 9) & 0xff);
            stream += "FRAME\n" + f;
        }
        write_file(dir.file("in.y4m"), stream);
        for (const char *chain : chains) {
            SCOPED_TRACE(std::string(chain) + " at " + std::to_string(sz.w) + "x" + std::to_string(sz.h));
            std::string want_video, want_stats;
            for (int threads : {1, 2, 3, 8}) {
                RunOptions o;
                o.input = dir.file("in.y4m");
                o.output = dir.file("out.y4m");
                o.stats_path = dir.file("stats.csv");
                o.chain = chain;
                o.threads = threads;
                o.progress = Progress::never;
                EXPECT_EQ(run(o).frame_count, 30);
                if (threads == 1) {
                    want_video = read_file(o.output);
                    want_stats = read_file(o.stats_path);
                    EXPECT_NE(want_video, stream);
                } else {
                    EXPECT_EQ(read_file(o.output), want_video) << threads << " threads";
                    EXPECT_EQ(read_file(o.stats_path), want_stats) << threads << " threads";
                }
            }
        }
    }
}
