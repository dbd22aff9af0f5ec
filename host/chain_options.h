// SPDX-License-Identifier: BSD-2-Clause
// The options that hold for a whole chain rather than for one filter (the
// video range, scene cuts, the anti-flicker look-ahead), described once in
// one table, as the filters' parameters are in their descriptors: the C
// face, the elements' properties, the tool's options and man page, and
// Python's keywords and docstrings are all made from it. A new option is
// a field of ChainOptions, a row of the table and the code that uses it.
#ifndef KELVF_HOST_CHAIN_OPTIONS_H
#define KELVF_HOST_CHAIN_OPTIONS_H

#include <string>
#include <type_traits>
#include <vector>

namespace kelvf_host {

// A stream's video range as a setting: automatic follows the stream's own
// tag (see Chain::set_stream_range), and as a tag it means the stream says
// nothing. The values are those of the C face's KELVF_CHAIN_RANGE_*.
enum class Range { automatic = 0, full = 1, limited = 2 };

// The options' values. Every member is set from its row's default: the
// table, not this struct, says what the defaults are.
struct ChainOptions {
    ChainOptions();
    Range range;
    bool scene_cuts;
    int scene_cut_sensitivity;
    bool lookahead;
    int lookahead_frames;
};

enum class OptionType { boolean, integer, choice };

// The filters an option matters to; an element of one filter offers only
// those options.
enum class OptionScope { every_filter, with_history, looking_ahead };

// A value with a name: every value of a choice, or an integer's value
// outside min..max that stands for something (-1: the window's length).
struct OptionValue {
    const char *name;
    int value;
    const char *help;
};

// Where a row's value lives in ChainOptions, as a whole number (a bool 0
// or 1, a Range its enumerator).
struct OptionField {
    int (*get)(const ChainOptions &);
    void (*set)(ChainOptions &, int);
};

template <auto Member>
OptionField option_field() {
    return {[](const ChainOptions &o) { return static_cast<int>(o.*Member); },
            [](ChainOptions &o, int v) { o.*Member = static_cast<std::decay_t<decltype(o.*Member)>>(v); }};
}

struct OptionDesc {
    // "scene_cut_sensitivity": Python's keyword; the elements' property and
    // the tool's option write '-' for '_'.
    const char *key = nullptr;
    // In prose and messages: "scene-cut sensitivity".
    const char *title = nullptr;
    OptionType type = OptionType::boolean;
    // An integer's range; a choice's values and an integer's named ones
    // are in values.
    int min = 0, max = 1;
    int default_value = 0;
    std::vector<OptionValue> values;
    const char *help = nullptr;  // one line, without the range or default
    OptionField field{};
    OptionScope scope = OptionScope::every_filter;
    // It may make the chain hold pictures back (a latency), so it is taken
    // when a stream starts (an element reads it when the caps are set, and
    // holds buffers while a boolean one is on): changing the latency midway
    // would break a live pipeline.
    bool at_stream_start = false;
    // The boolean option without which this one does nothing, or null.
    const char *only_with = nullptr;
    // Older spellings that keep working: the tool's (--scene-cuts N) and
    // Python's (sensitivity=N).
    const char *tool_alias = nullptr;
    const char *python_alias = nullptr;

    // "scene-cut-sensitivity".
    std::string dashed() const;
    // The named value v has, or null.
    const OptionValue *named(int v) const;
    // The named value called name, or null.
    const OptionValue *named(const std::string &name) const;
    // Empty when v is a value of the option; otherwise why not.
    std::string refusal(int v) const;
    // "1 to 100", "auto, full or limited", "0 to 100 or -1 (the
    // anti-flicker window's length)".
    std::string values_text() const;
    // The value as a front end that writes words shows it: a named value's
    // name, true or false, or the number.
    std::string value_text(int v) const;
};

// Every option, in the order the front ends list them (and the C face's
// kelvf_chain_options holds them).
const std::vector<OptionDesc> &chain_option_descs();
// The option of this key (or the Python or tool alias), or null.
const OptionDesc *find_chain_option(const std::string &key);

// Throws Error naming an option whose value is out of range.
void check_options(const ChainOptions &o);

// "auto", "full", "limited".
const char *range_name(Range r);
// False for any other text.
bool parse_range(const std::string &text, Range &out);

}  // namespace kelvf_host

#endif
