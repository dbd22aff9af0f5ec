// SPDX-License-Identifier: BSD-2-Clause
// Writes the man page kelvf.1 from the tool's own command line and the
// filters' descriptors, so that it cannot drift from either.
// Usage: kelvf_manpage OUTPUT
#include <cstdio>
#include <fstream>
#include <iostream>

#include "cli.h"

using namespace kelvf_tool;

namespace {

// Text safe inside a troff line: backslashes and leading dots or quotes.
std::string roff(const std::string &s) {
    std::string out;
    for (char c : s) {
        // A backslash starts a troff escape, so it is written as \e, and a bare "-" may be set as
        // a typographic hyphen, so "--vf" becomes "\-\-vf" and can still be searched for and
        // copied.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A line that begins with a dot or an apostrophe is taken as a request; the zero-width \& in
    // front makes it text again.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Writes one tagged paragraph per option of app. The older flag picks one of two disjoint sets,
// the options in the kOlderSpellings group or the rest, so main calls it twice for the top-level
// command.
void options(std::ostream &m, const CLI::App &app, bool older = false) {
    for (const CLI::Option *opt : app.get_options()) {
        // The older spellings are listed after the rest.
        if (opt->get_name() == "--help" || (opt->get_group() == kOlderSpellings) != older) continue;
        // Short names come first: a short name x and a long name yy give "-x, --yy". A positional
        // has neither and falls back to get_name().
        std::string names;
        for (const std::string &n : opt->get_snames()) names += (names.empty() ? "" : ", ") + std::string("-") + n;
        for (const std::string &n : opt->get_lnames()) names += (names.empty() ? "" : ", ") + std::string("--") + n;
        if (names.empty()) names = opt->get_name();
        // .TP takes the next output line as its tag. The type name joins it only for an option
        // that takes a value, as a flag's type size is 0.
        m << ".TP\n.B " << roff(names);
        if (opt->get_type_size() != 0 && !opt->get_type_name().empty() && !opt->get_positional())
            m << " \" " << roff(opt->get_type_name()) << "\"";
        m << "\n" << roff(opt->get_description()) << "\n";
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvf_manpage OUTPUT\n");
        return 2;
    }
    // The command line is defined but never parsed; app serves only as a description to walk.
    CLI::App app{kDescription, "kelvf"};
    CliValues v;
    // Also sets v.demo and v.strip, which are dereferenced below for their own sections.
    define_cli(app, v);

    // A failed open shows up at the check after close(), since the stream's error state persists
    // through the writes.
    std::ofstream m(argv[1]);
    m << ".TH KELVF 1 \"\" \"kelvf\" \"User Commands\"\n";
    m << ".SH NAME\nkelvf \\- " << roff(kDescription) << "\n";
    // .RI alternates roman and italic and joins its arguments without spaces, hence the blanks
    // inside quotes.
    m << ".SH SYNOPSIS\n.B kelvf\n.RI [ OPTIONS ] \" INPUT\"\n.br\n.B kelvf demo\n.RI [ DIR ] \" \" [ --vf \" CHAIN\" "
         "]\n"
      << ".br\n.B kelvf strip\n.RI [ OPTIONS ] \" INPUT\" \" \\-o \" FILE.png \" \\-\\-vf \" CHAIN \" \\-\\-vary \" "
         "KEY=V1,V2,...\n"
      << ".br\n.B kelvf \\-\\-help\n.RI [ FILTER ]\n";
    m << ".SH DESCRIPTION\n"
         "Reads a YUV4MPEG2 stream (or raw I420 or NV12 with \\-\\-size), runs the filters of the chain given "
         "with \\-\\-vf over every frame in the order written, and writes the result as YUV4MPEG2 (or raw "
         "I420 or NV12 with \\-\\-raw; \\-\\-pix\\-fmt chooses). A chain is "
         "written\n.IP\nname=key=value:key=value,name,...\n.PP\n"
         "and a parameter left out takes its default.\n";
    m << ".SH OPTIONS\n";
    options(m, app);
    m << ".SS " << roff(kOlderSpellings) << "\n";
    options(m, app, true);
    m << ".SS demo\n" << roff(v.demo->get_description()) << "\n";
    options(m, *v.demo);
    m << ".SS strip\n" << roff(v.strip->get_description()) << "\n";
    options(m, *v.strip);
    m << ".SH FILTERS\n";
    for (const kelvf_host::FilterDesc *f : kelvf_host::filters()) {
        m << ".SS " << f->name << "\n" << roff(f->summary) << ".\n.PP\n" << roff(f->explanation) << "\n";
        for (const kelvf_host::ParamDesc &p : f->params) {
            m << ".TP\n.BR " << p.key << " \" " << (p.type == kelvf_host::ParamType::integer ? "integer " : "number ")
              << roff(kelvf_host::range_text(p)) << ", default " << roff(kelvf_host::default_text(p)) << "\"\n"
              << roff(p.help) << ". " << roff(p.explanation);
            if (p.at_create) m << " A change restarts the filter.";
            m << "\n";
        }
        for (const kelvf_host::StatusDesc &s : f->filter_call.statuses)
            if (s.passes)
                m << ".PP\nStatus " << roff(std::to_string(s.status)) << " (" << roff(s.meaning)
                  << ") passes the picture on unchanged.\n";
    }
    // .nf stops line filling so the examples keep their line breaks, until .fi.
    m << ".SH EXAMPLES\n.nf\n" << roff(kExamples) << "\n.fi\n";
    m << ".SH EXIT STATUS\n0 on success, 1 when the run fails, 2 for a bad command line.\n";
    m << ".SH SEE ALSO\n.BR ffmpeg (1),\n.BR gst\\-inspect\\-1.0 (1)\n";
    // Closing flushes the buffer, so a late write error is seen by the test that follows.
    m.close();
    if (!m) {
        std::fprintf(stderr, "kelvf_manpage: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
