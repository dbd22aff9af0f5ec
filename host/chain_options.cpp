// SPDX-License-Identifier: BSD-2-Clause
#include "chain_options.h"

#include "host_filter.h"
#include "lookahead.h"
#include "scene_cut.h"

namespace kelvf_host {

namespace {

// One row per option. Its default is the host layer's; a front end that
// starts elsewhere (the tool looks ahead) says so itself.
std::vector<OptionDesc> make_table() {
    std::vector<OptionDesc> t;

    OptionDesc range;
    range.key = "range";
    range.title = "video range";
    range.type = OptionType::choice;
    range.default_value = static_cast<int>(Range::automatic);
    range.values = {
        {"auto", static_cast<int>(Range::automatic),
         "the stream's own tag (the decoder's range, a Y4M file's XCOLORRANGE, the caps' colorimetry), and "
         "limited where it says nothing"},
        {"full", static_cast<int>(Range::full), "full range, 0 to 255: the library's own output"},
        {"limited", static_cast<int>(Range::limited),
         "limited range: every filter stays inside luma 16 to 235, chroma 16 to 240, and defog stretches inside "
         "it"},
    };
    range.help = "video range of the samples";
    range.field = option_field<&ChainOptions::range>();
    t.push_back(range);

    OptionDesc cuts;
    cuts.key = "scene_cuts";
    cuts.title = "scene-cut detection";
    // Type, min and max stay at OptionDesc's initial values, which describe a boolean of 0 to 1.
    cuts.default_value = 1;
    cuts.help = "find scene cuts; at a cut anti-flicker and motion blur start afresh";
    cuts.field = option_field<&ChainOptions::scene_cuts>();
    cuts.scope = OptionScope::with_history;
    t.push_back(cuts);

    OptionDesc sensitivity;
    sensitivity.key = "scene_cut_sensitivity";
    sensitivity.title = "scene-cut sensitivity";
    sensitivity.type = OptionType::integer;
    sensitivity.min = 1;
    sensitivity.max = SceneCutDetector::kMaxSensitivity;
    sensitivity.default_value = SceneCutDetector::kDefaultSensitivity;
    sensitivity.help =
        "higher finds more cuts; the default was measured to miss none and invent none on flickering, panning "
        "real footage";
    sensitivity.field = option_field<&ChainOptions::scene_cut_sensitivity>();
    sensitivity.scope = OptionScope::with_history;
    // Refers to the other row by its key, with underscores. check_options does not look at it: the
    // sensitivity has to be in range even while scene_cuts is off.
    sensitivity.only_with = "scene_cuts";
    sensitivity.tool_alias = "scene-cuts";
    sensitivity.python_alias = "sensitivity";
    t.push_back(sensitivity);

    OptionDesc ahead;
    ahead.key = "lookahead";
    ahead.title = "look-ahead";
    ahead.default_value = 0;
    ahead.help =
        "after a scene cut anti-flicker reads the new scene's first pictures before it filters them, holding them "
        "back as latency, which a live pipeline may not take";
    ahead.field = option_field<&ChainOptions::lookahead>();
    ahead.scope = OptionScope::looking_ahead;
    ahead.at_stream_start = true;
    t.push_back(ahead);

    OptionDesc frames;
    frames.key = "lookahead_frames";
    frames.title = "look-ahead length";
    frames.type = OptionType::integer;
    frames.min = 0;
    frames.max = AntiflickerLookahead::kMaxLookahead;
    frames.default_value = AntiflickerLookahead::kLookaheadAsWindow;
    // Having a name is what makes this value acceptable to refusal, whatever min and max say;
    // value_text then shows it as "window" instead of the number.
    frames.values = {{"window", AntiflickerLookahead::kLookaheadAsWindow, "the anti-flicker window's length"}};
    frames.help = "pictures the look-ahead reads after each scene cut and holds back";
    frames.field = option_field<&ChainOptions::lookahead_frames>();
    frames.scope = OptionScope::looking_ahead;
    frames.at_stream_start = true;
    frames.only_with = "lookahead";
    frames.tool_alias = "lookahead";
    t.push_back(frames);

    return t;
}

}  // namespace

// Built on the first call, so static initialisers in other files can already use it. It does not
// change afterwards, which lets find_chain_option and named hand out pointers into it.
const std::vector<OptionDesc> &chain_option_descs() {
    static const std::vector<OptionDesc> table = make_table();
    return table;
}

// Walks the rows, not the members: a field without a row would be left indeterminate. make_table
// must not create a ChainOptions, as that would re-enter the initialisation of the static table.
ChainOptions::ChainOptions() {
    for (const OptionDesc &d : chain_option_descs()) d.field.set(*this, d.default_value);
}

std::string OptionDesc::dashed() const {
    std::string s = key;
    for (char &c : s)
        if (c == '_') c = '-';
    return s;
}

const OptionValue *OptionDesc::named(int v) const {
    for (const OptionValue &n : values)
        if (n.value == v) return &n;
    return nullptr;
}

const OptionValue *OptionDesc::named(const std::string &name) const {
    for (const OptionValue &n : values)
        if (name == n.name) return &n;
    return nullptr;
}

// The text ends a sentence that check_options begins with title and number. For a range of 3,
// named finds nothing and the message reads "the video range 3 is none of auto, full or limited".
std::string OptionDesc::refusal(int v) const {
    switch (type) {
    case OptionType::boolean: return v == 0 || v == 1 ? "" : "is neither 0 nor 1";
    case OptionType::choice: return named(v) ? "" : "is none of " + values_text();
    case OptionType::integer: break;
    }
    return (v >= min && v <= max) || named(v) ? "" : "is out of range; it takes " + values_text();
}

std::string OptionDesc::values_text() const {
    if (type == OptionType::boolean) return "true or false";
    std::string s;
    // With three values, i = 1 adds ", full" and i = 2, where i + 1 equals the size, adds " or
    // limited".
    if (type == OptionType::choice) {
        for (std::size_t i = 0; i < values.size(); ++i)
            s += (i == 0 ? "" : i + 1 == values.size() ? " or " : ", ") + std::string(values[i].name);
        return s;
    }
    s = std::to_string(min) + " to " + std::to_string(max);
    for (const OptionValue &n : values) s += " or " + std::to_string(n.value) + " (" + n.help + ")";
    return s;
}

std::string OptionDesc::value_text(int v) const {
    if (type == OptionType::boolean) return v ? "true" : "false";
    if (const OptionValue *n = named(v)) return n->name;
    return std::to_string(v);
}

// The first matching row wins, so table order matters where spellings overlap: "lookahead" is the
// key of the switch and also the tool alias of lookahead_frames, and the switch is returned
// because its row is earlier.
const OptionDesc *find_chain_option(const std::string &key) {
    for (const OptionDesc &d : chain_option_descs())
        if (key == d.key || key == d.dashed() || (d.python_alias && key == d.python_alias) ||
            (d.tool_alias && key == d.tool_alias))
            return &d;
    return nullptr;
}

// Stops at the first bad value in table order. A Range can fail if a cast gave it a number that
// has no name, such as 3.
void check_options(const ChainOptions &o) {
    for (const OptionDesc &d : chain_option_descs()) {
        const int v = d.field.get(o);
        const std::string why = d.refusal(v);
        if (!why.empty()) throw Error("the " + std::string(d.title) + " " + std::to_string(v) + " " + why);
    }
}

// Needs a row with the key "range": the lookup is used unchecked, here and in parse_range, so
// renaming that row would dereference null. A value without a name reads as "auto".
const char *range_name(Range r) {
    const OptionValue *n = find_chain_option("range")->named(static_cast<int>(r));
    return n ? n->name : "auto";
}

bool parse_range(const std::string &text, Range &out) {
    const OptionValue *n = find_chain_option("range")->named(text);
    // out keeps its old value on failure. The match is exact, so "Full" is refused.
    if (!n) return false;
    out = static_cast<Range>(n->value);
    return true;
}

}  // namespace kelvf_host
