// SPDX-License-Identifier: BSD-2-Clause
// Chains: their text, the descriptors they are made of, their order, and
// their states over a stream (created per size, recreated when it changes,
// restarted on request or when a value fixed at create changes).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "host_chain.h"
#include "host_test_support.h"
#include "kelvf.h"
#include "kelvf_chain.h"

using namespace kelvf_host;
using namespace kelvf_host_test;

namespace {

// Any exception that is not an Error passes through and fails the calling test. When f throws
// nothing, the caller gets "(no error)", which matches none of the expected messages, so a call
// that was wrongly accepted shows up as a plain text mismatch.
std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const Error &e) {
        return e.what();
    }
    return "(no error)";
}

// A chain through the C interface with the look-ahead on, or null.
kelvf_chain *looking_ahead(const char *text) {
    // A null failure pointer means the caller learns that the text was refused but not why. A null
    // chain skips the options below and is returned as it is.
    kelvf_chain *c = kelvf_chain_parse(text, nullptr);
    kelvf_chain_options o;
    kelvf_chain_options_default(&o);
    option(o, "lookahead") = 1;
    // The chain is freed here when its options are refused, so the caller owns a chain exactly
    // when the result is not null and must then pass it to kelvf_chain_free.
    if (c && kelvf_chain_set_options(c, &o, nullptr) != 0) {
        kelvf_chain_free(c);
        return nullptr;
    }
    return c;
}

// Runs picture p through chain in a packed layout and returns the result.
Packed through(Chain &chain, const Packed &p, std::int32_t *statuses = nullptr) {
    // The chain filters in place, so it works on the memory of s and p keeps its bytes. Tests rely
    // on this when they send one picture through several chains or compare a result with its
    // input.
    Strided s(p, 0);
    chain.filter(s.view(), statuses);
    return s.packed();
}

}  // namespace

TEST(ChainText, ParsesNamesValuesAndDefaults) {
    // The parameters stand here in the order of the descriptors, so each use writes back exactly
    // the text it was read from. The next chain gives defog's high before its low and gets them
    // back as low=0:high=100.
    auto c = parse_chain("antiflicker=window=10:threshold=8,defog=low=10:high=90,sharpen=strength=0.5,"
                         "motionblur=weight=64");
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].text(), "antiflicker=window=10:threshold=8");
    EXPECT_EQ(c[1].text(), "defog=low=10:high=90");
    EXPECT_EQ(c[2].text(), "sharpen=strength=0.5");
    EXPECT_EQ(c[3].text(), "motionblur=weight=64");
    c = parse_chain("sharpen=strength=-1.25,antiflicker=threshold=0,defog=high=100:low=0");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].get("strength"), -1.25);
    // Anti-flicker was given a threshold but no window, so the window must come from the
    // descriptor. Reading the expected value from there, here and in the text below, keeps the
    // test right when the default changes.
    EXPECT_EQ(c[1].get("window"), find_filter("antiflicker")->params[0].default_value);
    EXPECT_EQ(c[1].get("threshold"), 0);
    EXPECT_EQ(c[2].get("low"), 0);
    EXPECT_EQ(c[2].get("high"), 100);
    EXPECT_EQ(chain_text(c), "sharpen=strength=-1.25,antiflicker=window=" +
                                 format_number(find_filter("antiflicker")->params[0].default_value) +
                                 ":threshold=0,defog=low=0:high=100");
    EXPECT_TRUE(parse_chain("").empty());
    // Every plain decimal form, the same in any locale.
    for (const char *t : {"+0.5", ".5", "5e-1", "0.50", "50E-2", "5.e-1"})
        EXPECT_EQ(parse_chain(std::string("sharpen=strength=") + t)[0].get("strength"), 0.5) << t;
    // Sharpen's strength is auto unless a number is given; auto is written back.
    EXPECT_EQ(chain_text(parse_chain("sharpen")), "sharpen=strength=auto");
    // Auto is asked for with is_auto() and not compared with ==, so the check does not depend on
    // how auto is stored in the double.
    EXPECT_TRUE(is_auto(parse_chain("sharpen=strength=auto")[0].get("strength")));
    EXPECT_EQ(chain_text(parse_chain("sharpen=strength=0.15")), "sharpen=strength=0.15");
}

TEST(ChainText, RefusalsNameTheAllowedRange) {
    struct Case {
        const char *text, *message;
    } cases[] = {
        {"blur", "unknown filter \"blur\" in the chain; the filters are antiflicker, defog, sharpen, motionblur"},
        {"antiflicker,,defog", "an empty filter name"},
        {"antiflicker=window=0", "antiflicker: window=0 is out of range; window takes 1 to 99"},
        {"antiflicker=window=100", "window takes 1 to 99"},
        {"antiflicker=threshold=32", "threshold=32 is out of range; threshold takes 0 to 31"},
        {"antiflicker=threshold=-1", "threshold takes 0 to 31"},
        {"antiflicker=window=2.5", "antiflicker: window=2.5 is not a whole number; window takes 1 to 99"},
        {"antiflicker=window=ten", "window=ten is not a number"},
        {"antiflicker=window=", "window= is not a number"},
        {"antiflicker=window=3:window=4", "window is given twice"},
        {"antiflicker=size=3",
         "\"size=3\" is not a parameter; antiflicker takes window (1 to 99), threshold (0 to 31)"},
        {"antiflicker=window", "\"window\" is not a parameter"},
        {"defog=low=50", "defog: low=50 is out of range; low takes 0 to 49"},
        {"defog=high=50", "high takes 51 to 100"},
        {"sharpen=strength=4.5", "sharpen: strength=4.5 is out of range; strength takes auto or -4 to 4"},
        {"sharpen=strength=nan", "strength=nan is not a number"},
        {"sharpen=strength=inf", "strength=inf is not a number"},
        {"sharpen=strength=0x1", "strength=0x1 is not a number"},
        {"sharpen=strength= 1", "strength= 1 is not a number"},
        {"sharpen=strength=1 ", "strength=1  is not a number"},
        {"sharpen=strength=1e", "strength=1e is not a number"},
        {"sharpen=strength=.", "strength=. is not a number"},
        {"sharpen=strength=+-1", "strength=+-1 is not a number"},
        // Beyond a double either way: out of range, not "not a number".
        {"sharpen=strength=1e-400",
         "sharpen: strength=1e-400 is out of range (too near 0 to hold as a number); strength takes auto or -4 to 4"},
        {"sharpen=strength=-000.00012e-330", "strength=-000.00012e-330 is out of range (too near 0"},
        {"sharpen=strength=1e400", "sharpen: strength=1e400 is out of range; strength takes auto or -4 to 4"},
        {"sharpen=strength=0.001e99999999999999999999", "e99999999999999999999 is out of range; strength takes"},
        // auto where the filter chooses the value itself, and only there.
        {"defog=low=auto", "defog: low=auto is not a number; low takes 0 to 49"},
        {"sharpen=strength=Auto", "strength=Auto is not a number"},
        {"motionblur=weight=0", "motionblur: weight=0 is out of range; weight takes 1 to 127"},
        {"motionblur=weight=128", "weight takes 1 to 127"},
    };
    for (const Case &c : cases) {
        // The parsed chain is dropped because only the message matters. The search is for a part
        // of the message, so a row may give just the piece it is about: window=100 names the range
        // 1 to 99 and leaves the rest to the window=0 row.
        std::string msg = error_of([&] { parse_chain(c.text); });
        EXPECT_NE(msg.find(c.message), std::string::npos) << c.text << ": " << msg;
    }
}

// The one set of values every front end shows: defaults inside their
// ranges and whole where the parameter is, one meaning per status, and
// the C interface giving exactly the C++ descriptors.
TEST(Descriptors, AreConsistentAndTheCInterfaceMirrorsThem) {
    std::set<std::string> names;
    // The counts must agree before the loop starts, because the same index i then picks a filter
    // on both sides.
    ASSERT_EQ(kelvf_chain_filter_count(), static_cast<int32_t>(filters().size()));
    for (std::size_t i = 0; i < filters().size(); ++i) {
        const FilterDesc &f = *filters()[i];
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(names.insert(f.name).second) << "two filters of one name";
        // Addresses are compared, not contents: looking a filter up by name must lead to the very
        // descriptor in the list, not to an equal copy.
        EXPECT_EQ(find_filter(f.name), &f);
        kelvf_chain_filter_info fi;
        // This has to be an ASSERT: if the call failed, the checks below would read an info struct
        // that nobody filled in.
        ASSERT_EQ(kelvf_chain_filter_get(static_cast<int32_t>(i), &fi), 0);
        EXPECT_STREQ(fi.name, f.name);
        EXPECT_EQ(fi.param_count, static_cast<int32_t>(f.params.size()));
        EXPECT_EQ(fi.has_history, f.has_history);
        EXPECT_EQ(fi.looks_ahead, f.lookahead != nullptr);
        const std::string help = filter_help(f);
        for (std::size_t k = 0; k < f.params.size(); ++k) {
            const ParamDesc &p = f.params[k];
            SCOPED_TRACE(p.key);
            EXPECT_LE(p.min, p.default_value);
            EXPECT_LE(p.default_value, p.max);
            if (p.type == ParamType::integer) {
                // The trip through int drops any fraction, so a default of 2.5 would come back as
                // 2 and fail, while 10 stays 10.
                EXPECT_EQ(p.default_value, static_cast<double>(static_cast<int>(p.default_value)));
            }
            // The two spaces after the key tell its own entry in the help from a mention of the
            // word in running text, where one space or a punctuation mark follows.
            EXPECT_NE(help.find(std::string(p.key) + "  "), std::string::npos) << help;
            EXPECT_NE(help.find(range_text(p) + ", default " + default_text(p)), std::string::npos);
            kelvf_chain_param_info pi;
            ASSERT_EQ(kelvf_chain_param_get(static_cast<int32_t>(i), static_cast<int32_t>(k), &pi), 0);
            EXPECT_STREQ(pi.key, p.key);
            EXPECT_EQ(pi.min, p.min);
            EXPECT_EQ(pi.max, p.max);
            EXPECT_EQ(pi.default_value, p.default_value);
            EXPECT_EQ(pi.is_integer != 0, p.type == ParamType::integer);
            EXPECT_EQ(pi.at_create != 0, p.at_create);
            EXPECT_EQ(pi.takes_auto != 0, p.takes_auto);
            // A parameter that takes auto has it as its default.
            EXPECT_EQ(is_auto(f.defaults()[k]), p.takes_auto);
        }
        // The count used as an index is one past the last parameter, the nearest index that has to
        // be refused.
        EXPECT_EQ(kelvf_chain_param_get(static_cast<int32_t>(i), static_cast<int32_t>(f.params.size()), nullptr), -1);
        // The set of seen statuses is new for each call, so create and filter may use the same
        // number for different things, but one call may not list a number twice. Zero is success
        // and needs no entry.
        for (const CallDesc *c : {&f.create_call, &f.filter_call}) {
            std::set<std::int32_t> seen;
            for (const StatusDesc &s : c->statuses) {
                EXPECT_NE(s.status, 0);
                EXPECT_TRUE(seen.insert(s.status).second) << c->name << " lists " << s.status << " twice";
                EXPECT_STREQ(c->meaning(s.status), s.meaning);
            }
        }
        // A bare name is the filter at its defaults (auto included).
        const std::vector<double> parsed = parse_chain(f.name)[0].values, defaults = f.defaults();
        // The sizes are asserted first because the loop below indexes both vectors with one k.
        ASSERT_EQ(parsed.size(), defaults.size());
        for (std::size_t k = 0; k < parsed.size(); ++k)
            EXPECT_TRUE(parsed[k] == defaults[k] || (is_auto(parsed[k]) && is_auto(defaults[k]))) << k;
    }
    EXPECT_EQ(kelvf_chain_filter_get(kelvf_chain_filter_count(), nullptr), -1);
    // Defog is the one filter whose call answers statuses that pass.
    const FilterDesc &defog = *find_filter("defog");
    // The sign does not decide: for defog -1 passes and -2 fails. Code that handles a status has
    // to ask the descriptor of the call and not test for a negative number.
    EXPECT_TRUE(defog.filter_call.passes(1));
    EXPECT_TRUE(defog.filter_call.passes(-1));
    EXPECT_FALSE(defog.filter_call.passes(-2));
    EXPECT_FALSE(find_filter("sharpen")->filter_call.passes(-2));
}

// Two filters that do not commute, in both orders: each order must equal
// the direct library calls in that order, on every frame of a stream.
TEST(Chain, RunsFiltersInTheOrderWritten) {
    const int w = 16, h = 12;
    std::mt19937 rng(11);
    std::vector<Packed> stream;
    // Both limits climb by 20 per picture, from 40 and 120 to 100 and 180, so the stream changes
    // as it goes and the filter with a history has something to work on.
    for (int i = 0; i < 4; ++i) stream.push_back(random_picture(w, h, rng, 40 + 20 * i, 120 + 20 * i));
    std::vector<Packed> results[2];
    for (bool sharpen_first : {false, true}) {
        SCOPED_TRACE(sharpen_first);
        Chain chain(sharpen_first ? "sharpen=strength=1,antiflicker=window=3:threshold=0"
                                  : "antiflicker=window=3:threshold=0,sharpen=strength=1",
                    library_options());
        // The states by hand live as long as the stream, since anti-flicker's result depends on
        // the pictures before. They are made anew for each order, so the second pass does not
        // start with the history of the first.
        antiflicker_state *af = nullptr;
        sharpen_state *sh = nullptr;
        ASSERT_EQ(kel_antiflicker_create(&af, 3, 0), 0);
        ASSERT_EQ(kel_sharpen_create(&sh, w, h), 0);
        for (const Packed &src : stream) {
            // The library calls change the picture in place, and src is still needed unchanged for
            // the chain, so they get a copy.
            Packed b = src;
            vf_frame f{};
            f.planes[0] = {b.plane[0].data(), h, w, h, w};
            // The library is handed the luma plane alone, so the chroma of b stays as it was in
            // src. The chain has to leave chroma alone as well to match.
            f.plane_count = 1;
            // Exactly one of the two sharpen calls runs for a picture, before or after the single
            // anti-flicker call. This mirrors the chain text chosen above.
            if (sharpen_first) {
                ASSERT_EQ(kel_sharpen_filter(sh, &f, 1.0f), 0);
            }
            ASSERT_EQ(kel_antiflicker_filter(af, &f), 0);
            if (!sharpen_first) {
                ASSERT_EQ(kel_sharpen_filter(sh, &f, 1.0f), 0);
            }
            const Packed a = through(chain, src);
            EXPECT_TRUE(a == b);
            // The flag serves as the index: results[0] collects anti-flicker first, results[1]
            // sharpen first.
            results[sharpen_first].push_back(a);
        }
        kel_antiflicker_destroy(af);
        kel_sharpen_destroy(sh);
    }
    EXPECT_FALSE(results[0].back() == results[1].back()) << "the two orders must differ for the test to mean anything";
}

// Motion blur's first picture of a stream passes unchanged, so it shows
// when the chain starts a state afresh.
TEST(Chain, StatesStartAfreshOnANewSizeARestartAndAChangedCreateValue) {
    std::mt19937 rng(12);
    const Packed a = random_picture(9, 7, rng), b = random_picture(9, 7, rng), c = random_picture(10, 7, rng),
                 d = random_picture(10, 7, rng);
    // Later calls to set() address this text by position: filter 0 is motion blur with its weight
    // as parameter 0; filter 1 is anti-flicker with its window as parameter 0 and its threshold as
    // parameter 1.
    Chain chain("motionblur=weight=100,antiflicker=window=4:threshold=0", library_options());
    // The result is dropped. This picture is here to give motion blur a history, without which the
    // next one would pass unchanged too.
    through(chain, a);
    EXPECT_FALSE(through(chain, b) == b) << "the second picture is blended";
    Packed out_c = through(chain, c);
    // A new size: motion blur passes it, anti-flicker starts its window.
    Chain fresh("motionblur=weight=100,antiflicker=window=4:threshold=0", library_options());
    // The fresh chain has seen no picture at all, so equal output means that nothing of a and b is
    // left in the old chain after the change from 9x7 to 10x7.
    EXPECT_TRUE(out_c == through(fresh, c));
    chain.restart();
    // The comparison chain took a picture just above, so it is replaced; both chains then see c as
    // the first picture of a stream.
    fresh = Chain("motionblur=weight=100,antiflicker=window=4:threshold=0", library_options());
    EXPECT_TRUE(through(chain, c) == through(fresh, c)) << "after restart";
    // A value fixed at create (the window) restarts its filter only:
    // motion blur keeps blending with its history.
    chain.set(1, 0, 5);
    EXPECT_EQ(chain.text(), "motionblur=weight=100,antiflicker=window=5:threshold=0");
    // A chain of motion blur alone serves as the reference. It is fed c, the picture that makes up
    // the history of the other chain since its restart.
    Chain blur_only("motionblur=weight=100", library_options());
    through(blur_only, c);
    through(blur_only, c);
    EXPECT_TRUE(through(chain, c) == through(blur_only, c)) << "anti-flicker's first picture passes";
    // A per-picture value applies at once, without a restart.
    chain.set(0, 0, 10);
    blur_only.set(0, 0, 10);
    // The picture d has the size of c, so neither chain restarts for it and both blend it at the
    // new weight of 10 with a history made of c.
    const Packed out_d = through(chain, d), blurred_d = through(blur_only, d);
    EXPECT_FALSE(out_d == d);
    // Luma may differ between the two chains, because anti-flicker already has c in its window and
    // may correct d. It does not work on chroma, so these planes show the blending by itself.
    EXPECT_TRUE(out_d.plane[1] == blurred_d.plane[1]) << "chroma: motion blur's alone";
    EXPECT_EQ(error_of([&] { chain.set(0, 0, 128); }), "motionblur: weight=128 is out of range; weight takes 1 to 127");
    // The value 1.5 lies inside 0 to 31, so the refusal is about the fraction and not about the
    // range.
    EXPECT_EQ(error_of([&] { chain.set(1, 1, 1.5); }),
              "antiflicker: threshold=1.5 is not a whole number; threshold takes 0 to 31");
}

// Chains share nothing but the constant descriptors: one per thread, run
// at once (first use of the descriptors included), each gives the bytes
// of the same chain run alone.
TEST(Chain, OnePerThreadAgreesWithOneAlone) {
    const char *text = "antiflicker=window=4,defog,sharpen,motionblur";
    std::mt19937 rng(15);
    std::vector<Packed> stream;
    for (int n = 0; n < 6; ++n) stream.push_back(random_picture(33, 19, rng, 20 + 5 * n, 220));
    // Each thread appends to a vector of its own and only reads the shared stream and text, so no
    // lock is needed.
    std::vector<Packed> outs[4];
    std::vector<std::thread> threads;
    for (auto &out : outs)
        threads.emplace_back([&] {
            // The chain is built inside the thread, so that parsing the text and creating the
            // states also run side by side with the other threads, not just the filtering.
            Chain chain(text, library_options());
            for (const Packed &p : stream) out.push_back(through(chain, p));
        });
    // The outputs may be read only after all threads have ended, and a std::thread destroyed while
    // still joinable would end the program.
    for (std::thread &t : threads) t.join();
    Chain alone(text, library_options());
    for (std::size_t n = 0; n < stream.size(); ++n) {
        const Packed want = through(alone, stream[n]);
        for (const auto &out : outs) EXPECT_TRUE(out[n] == want) << "picture " << n;
    }
}

// filter() is a push and a pop in one: with a pushed picture held or
// ready, that pop would hand back the pushed picture and leave this one
// for the next pop(). It is refused, filters nothing, and the pushed
// picture still comes out as pushed.
TEST(Chain, FilterRefusesWhileAPushedPictureIsHeldOrReady) {
    // Both helpers copy the current options, change one field and set them back, so the rest stays
    // as the case chose it. Either change brings the latency down to 0, which makes a held picture
    // ready without popping it.
    const auto lookahead_off = [](Chain &c) {
        ChainOptions o = c.options();
        o.lookahead = false;
        c.set_options(o);
    };
    const auto lookahead_of_0 = [](Chain &c) {
        ChainOptions o = c.options();
        o.lookahead_frames = 0;
        c.set_options(o);
    };
    struct Case {
        const char *what;
        bool lookahead;
        std::function<void(Chain &)> after_push;
    } cases[] = {
        {"pushed and not popped", false, [](Chain &) {}},
        {"held, then let out by the look-ahead's end", true, lookahead_off},
        {"held, then let out by a look-ahead of 0", true, lookahead_of_0},
    };
    std::mt19937 rng(16);
    const Packed a = random_picture(10, 6, rng, 40, 200), b = random_picture(10, 6, rng, 40, 200);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChainOptions o = library_options();
        o.lookahead = c.lookahead;
        Chain chain("antiflicker=window=3,sharpen=strength=0.5", o);
        Strided sa(a, 2), sb(b, 2);
        // The address of sa and the frame number 7 mark the pushed picture, so the pop below can
        // tell it from b, which is handed to filter() without either.
        chain.push(sa.view(), &sa, 7);
        c.after_push(chain);
        // With a latency above 0, filter() would be refused for that reason alone. Checking for 0
        // first makes sure that the refusal below comes from the picture still waiting.
        ASSERT_EQ(chain.latency(), 0);
        EXPECT_EQ(error_of([&] { chain.filter(sb.view()); }),
                  "1 pushed picture is not popped yet; pop them before filtering a picture on its own");
        EXPECT_TRUE(sb.packed() == b) << "filtered anyway";
        Finished f;
        ASSERT_TRUE(chain.pop(f));
        EXPECT_EQ(f.user, &sa);
        EXPECT_EQ(f.frame, 7);
        EXPECT_FALSE(chain.pop(f)) << "a picture nobody pushed";
        chain.filter(sb.view());
        EXPECT_FALSE(sb.packed() == b) << "with nothing held, filter() runs";
    }

    // The same through the C interface, which answers -1.
    kelvf_chain_failure failure;
    kelvf_chain *c = looking_ahead("antiflicker=window=3,sharpen");
    ASSERT_NE(c, nullptr);
    kelvf_chain_options o;
    kelvf_chain_get_options(c, &o);
    Strided sa(a, 2), sb(b, 2);
    const kelvf_chain_picture pa = c_picture(sa.view()), pb = c_picture(sb.view());
    ASSERT_EQ(kelvf_chain_push(c, &pa, &sa, 7, &failure), 0) << failure.message;
    // The look-ahead stays switched on and just its length becomes 0. The picture pushed above is
    // then ready but not popped, as in the third case of the table.
    option(o, "lookahead_frames") = 0;
    ASSERT_EQ(kelvf_chain_set_options(c, &o, &failure), 0);
    EXPECT_EQ(kelvf_chain_filter(c, &pb, nullptr, &failure), -1);
    EXPECT_STREQ(failure.message, "1 pushed picture is not popped yet; pop them before filtering a picture on its own");
    kelvf_chain_finished f;
    // The C pop answers 1 when it hands out a picture and 0 when none is ready, which is why the
    // second call below expects 0.
    ASSERT_EQ(kelvf_chain_pop(c, &f), 1);
    EXPECT_EQ(f.user, &sa);
    EXPECT_EQ(f.frame, 7);
    EXPECT_EQ(kelvf_chain_pop(c, &f), 0);
    kelvf_chain_free(c);
}

// A filter of the test's own, answering the statuses it is told to: the
// chain passes the ones the descriptor lets pass and names the others.
namespace {

// The test steers the filter through these globals because its create function is a lambda without
// captures and has nowhere else to look. They outlive a test, so a test that sets a status puts it
// back to 0 when it is done.
std::int32_t g_create_status = 0, g_filter_status = 0;
int g_filtered = 0;

class ScriptedState : public FilterState {
    std::int32_t filter(const PictureView &, const double *) override {
        // The count goes up before the status is answered, so a call that fails is counted as
        // well. The picture itself is left untouched.
        ++g_filtered;
        return g_filter_status;
    }
};

// The flag that ends each status entry says whether the chain goes on: 2 passes, while -4 and -7
// fail. Success is 0 and is not listed.
FilterDesc scripted() {
    FilterDesc d;
    d.name = "scripted";
    d.title = "scripted";
    d.summary = "answers what the test says";
    d.explanation = "";
    d.create_call = {"scripted_create", {{-7, "the test said no", false}}};
    d.filter_call = {"scripted_filter", {{2, "nothing to see", true}, {-4, "the test failed it", false}}};
    d.create = [](const double *, std::int32_t, std::int32_t, std::unique_ptr<FilterState> &out) {
        // A state is handed out on success alone; with any other status, out stays as the caller
        // passed it.
        if (g_create_status == 0) out = std::make_unique<ScriptedState>();
        return g_create_status;
    };
    d.guarded_planes = 1;
    return d;
}

// The descriptor has static storage, so it outlives every chain that the test builds from it.
const FilterDesc kScripted = scripted();

}  // namespace

TEST(Chain, StatusesPassOrFailAsTheDescriptorSays) {
    std::mt19937 rng(13);
    Strided pic(random_picture(6, 4, rng), 0);
    Chain chain({FilterUse(kScripted), FilterUse(kScripted)}, library_options());
    // The filter never answers 9, so finding 2 in both places afterwards proves that the chain
    // wrote a status for each filter.
    std::int32_t st[2] = {9, 9};
    g_filter_status = 2;
    chain.filter(pic.view(), st, 3);
    EXPECT_EQ(st[0], 2);
    EXPECT_EQ(st[1], 2);
    g_filter_status = -4;
    g_filtered = 0;
    try {
        // The last argument is the frame number that turns up in the message, here 41. The call
        // must throw; getting past it is reported as a failure.
        chain.filter(pic.view(), st, 41);
        ADD_FAILURE() << "a failing status passed";
    } catch (const FilterError &e) {
        EXPECT_STREQ(e.what(), "scripted failed on frame 41 with status -4 (the test failed it)");
        EXPECT_EQ(e.status, -4);
        EXPECT_STREQ(e.call->name, "scripted_filter");
    }
    EXPECT_EQ(g_filtered, 1) << "the filters after a failure do not run";
    g_filter_status = 0;
    g_create_status = -7;
    // Building the chain succeeds even though create is set to fail, because no state is made
    // until a picture size is known. It is prepare() that calls create and throws.
    Chain other({FilterUse(kScripted)}, library_options());
    EXPECT_EQ(error_of([&] { other.prepare(6, 4); }),
              "scripted: creating the filter failed with status -7 (the test said no)");
    g_create_status = 0;
}

// The C interface: the same chains, failures as messages.
TEST(CInterface, ParsesFiltersAndReportsFailures) {
    kelvf_chain_failure failure;
    EXPECT_EQ(kelvf_chain_parse("defog=low=99", &failure), nullptr);
    EXPECT_STREQ(failure.message, "defog: low=99 is out of range; low takes 0 to 49");
    // A refused text is not the failure of a library call, so there is no call to name.
    EXPECT_EQ(failure.call, nullptr);

    kelvf_chain *c = kelvf_chain_parse("sharpen=strength=1.5,motionblur", &failure);
    ASSERT_NE(c, nullptr);
    kelvf_chain_options o;
    kelvf_chain_options_default(&o);
    EXPECT_EQ(option(o, "range"), KELVF_CHAIN_RANGE_AUTO);
    EXPECT_EQ(option(o, "scene_cut_sensitivity"), SceneCutDetector::kDefaultSensitivity);
    EXPECT_TRUE(option(o, "scene_cuts"));
    EXPECT_FALSE(option(o, "lookahead"));
    // The range option is auto, so the tag of the stream decides: limited without a tag, full once
    // the stream is tagged full.
    EXPECT_EQ(kelvf_chain_range(c), KELVF_CHAIN_RANGE_LIMITED) << "untagged";
    EXPECT_EQ(kelvf_chain_set_stream_range(c, KELVF_CHAIN_RANGE_FULL, &failure), 0);
    EXPECT_EQ(kelvf_chain_range(c), KELVF_CHAIN_RANGE_FULL);
    option(o, "scene_cut_sensitivity") = 101;
    // A refused set changes nothing in the chain, and o still belongs to the caller, who corrects
    // the one value and sets the whole struct again.
    EXPECT_EQ(kelvf_chain_set_options(c, &o, &failure), -1);
    EXPECT_NE(std::string(failure.message).find("sensitivity 101 is out of range"), std::string::npos);
    option(o, "scene_cut_sensitivity") = 50;
    option(o, "scene_cuts") = 0;
    option(o, "range") = KELVF_CHAIN_RANGE_FULL;
    ASSERT_EQ(kelvf_chain_set_options(c, &o, &failure), 0);
    kelvf_chain_options got;
    kelvf_chain_get_options(c, &got);
    EXPECT_EQ(option(got, "scene_cut_sensitivity"), 50);
    EXPECT_EQ(option(got, "scene_cuts"), 0);
    EXPECT_EQ(kelvf_chain_size(c), 2);
    EXPECT_EQ(kelvf_chain_get(c, 0, 0), 1.5);
    EXPECT_EQ(kelvf_chain_set(c, 0, 0, 9), -1);
    EXPECT_EQ(kelvf_chain_get(c, 0, 0), 1.5) << "kept";
    // The weight set here is the one written out in the text of the comparison chain below, where
    // the two have to give the same bytes.
    EXPECT_EQ(kelvf_chain_set(c, 1, 0, 32), 0);

    std::mt19937 rng(14);
    const Packed in = random_picture(7, 5, rng);
    Strided s(in, 3);
    const PictureView v = s.view();
    kelvf_chain_picture p{KELVF_CHAIN_I420, 7, 5, {}};
    for (int i = 0; i < 3; ++i)
        p.planes[i] = {v.planes[i].data, v.planes[i].stride, v.planes[i].width, v.planes[i].height};
    int32_t st[2];
    ASSERT_EQ(kelvf_chain_filter(c, &p, st, &failure), 0) << failure.message;
    Chain same("sharpen=strength=1.5,motionblur=weight=32", library_options());
    EXPECT_TRUE(s.packed() == through(same, in));
    // The chroma planes of a 7x5 picture are 4x3, both sides halved and rounded up. A width of 1
    // contradicts that, and the message names the plane with the size it was given, 1x3.
    p.planes[1].width = 1;
    EXPECT_EQ(kelvf_chain_filter(c, &p, st, &failure), -1);
    EXPECT_NE(std::string(failure.message).find("plane 1 is 1x3"), std::string::npos) << failure.message;
    kelvf_chain_free(c);
}

// What the C interface's header rules out is refused with -1 and a message
// saying what is wrong, and changes nothing.
TEST(CInterface, RefusesWhatItsHeaderRulesOut) {
    using Call = std::function<int32_t(kelvf_chain *, kelvf_chain_failure *)>;
    // Each of these three helpers returns a call to be made later on the chain of its case. The
    // arguments are captured by value because the helper has returned by the time the call runs.
    const auto options_with_range = [](int32_t range) -> Call {
        return [range](kelvf_chain *c, kelvf_chain_failure *f) {
            kelvf_chain_options o;
            // Starting from the chain's own options leaves the range as the one value that can be
            // refused.
            kelvf_chain_get_options(c, &o);
            option(o, "range") = range;
            return kelvf_chain_set_options(c, &o, f);
        };
    };
    const auto stream_range = [](int32_t range) -> Call {
        return [range](kelvf_chain *c, kelvf_chain_failure *f) { return kelvf_chain_set_stream_range(c, range, f); };
    };
    const auto prepare = [](int32_t w, int32_t h) -> Call {
        return [w, h](kelvf_chain *c, kelvf_chain_failure *f) { return kelvf_chain_prepare(c, w, h, f); };
    };
    const std::string none_of = " is none of 0 (auto), 1 (full) and 2 (limited)";
    const struct Case {
        Call call;
        std::string message;
    } cases[] = {
        {options_with_range(7), "the video range 7" + none_of},
        {options_with_range(-1), "the video range -1" + none_of},
        {stream_range(-9), "the video range -9" + none_of},
        {stream_range(3), "the video range 3" + none_of},
        {prepare(-1, -1),
         "not a picture size the filters can take: a picture of -1x-1 (width and height take 1 or more)"},
        {prepare(8, 0), "not a picture size the filters can take: a picture of 8x0 (width and height take 1 or more)"},
        {prepare(1 << 30, 2), "not a picture size the filters can take: a picture of 1073741824x2 is too large"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        kelvf_chain_failure failure;
        // Every case gets a chain of its own, so a refusal that did change something could not
        // hide in, or spoil, the next case.
        kelvf_chain *c = kelvf_chain_parse("defog,sharpen", &failure);
        ASSERT_NE(c, nullptr);
        // Auto, following a full-range tag: either refusal taken for auto
        // would show as a change of range.
        ASSERT_EQ(kelvf_chain_set_stream_range(c, KELVF_CHAIN_RANGE_FULL, &failure), 0);
        EXPECT_EQ(k.call(c, &failure), -1);
        EXPECT_EQ(failure.message, k.message);
        kelvf_chain_options o;
        kelvf_chain_get_options(c, &o);
        EXPECT_EQ(option(o, "range"), KELVF_CHAIN_RANGE_AUTO);
        EXPECT_EQ(kelvf_chain_range(c), KELVF_CHAIN_RANGE_FULL);
        kelvf_chain_free(c);
    }
}

// Through the C interface a chain that looks ahead holds its pictures and
// hands them back in order, each with the caller's pointer.
TEST(CInterface, PushPopAndFinish) {
    kelvf_chain_failure failure;
    kelvf_chain *c = looking_ahead("antiflicker=window=3,motionblur");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(kelvf_chain_latency(c), 3);
    std::mt19937 rng(15);
    // All five pictures are in the vector before the first push. The addresses passed as user
    // pointers are taken after that, since a growing vector would move its elements and leave them
    // dangling.
    std::vector<Strided> pics;
    for (int i = 0; i < 5; ++i) pics.emplace_back(random_picture(8, 6, rng, 60, 90), 1);
    int32_t st[2];
    // The struct is filled again for each push while earlier pictures are still held, so what has
    // to stay in place until a picture is popped is the pixel memory in pics.
    kelvf_chain_picture p{KELVF_CHAIN_I420, 8, 6, {}};
    std::vector<int64_t> out;
    kelvf_chain_finished f;
    for (int i = 0; i < 5; ++i) {
        const PictureView v = pics[static_cast<std::size_t>(i)].view();
        for (int k = 0; k < 3; ++k)
            p.planes[k] = {v.planes[k].data, v.planes[k].stride, v.planes[k].width, v.planes[k].height};
        ASSERT_EQ(kelvf_chain_push(c, &p, &pics[static_cast<std::size_t>(i)], i, &failure), 0) << failure.message;
        while (kelvf_chain_pop(c, &f)) {
            EXPECT_EQ(f.user, &pics[static_cast<std::size_t>(f.frame)]);
            out.push_back(f.frame);
        }
    }
    // With a latency of 3, picture 0 comes out once picture 3 is pushed and picture 1 once picture
    // 4 is. Pictures 2, 3 and 4 are still held until finish lets them out.
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(kelvf_chain_filter(c, &p, st, &failure), -1) << "one in, one out needs no latency";
    ASSERT_EQ(kelvf_chain_finish(c, &failure), 0);
    while (kelvf_chain_pop(c, &f)) out.push_back(f.frame);
    EXPECT_EQ(out, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    kelvf_chain_free(c);
}
