// SPDX-License-Identifier: BSD-2-Clause
#include "host_filter.h"

#include <sstream>

namespace kelvf_host {

const StatusDesc *CallDesc::find(std::int32_t status) const {
    for (const StatusDesc &s : statuses)
        if (s.status == status) return &s;
    return nullptr;
}

const char *CallDesc::meaning(std::int32_t status) const {
    if (status == 0) return "success";
    const StatusDesc *s = find(status);
    return s ? s->meaning : "an undocumented status";
}

bool CallDesc::passes(std::int32_t status) const {
    const StatusDesc *s = find(status);
    return status == 0 || (s && s->passes);
}

int FilterDesc::param_index(const std::string &key) const {
    for (std::size_t i = 0; i < params.size(); ++i)
        if (key == params[i].key) return static_cast<int>(i);
    return -1;
}

std::vector<double> FilterDesc::defaults() const {
    std::vector<double> v;
    for (const ParamDesc &p : params) v.push_back(p.takes_auto ? kAuto : p.default_value);
    return v;
}

const FilterDesc *find_filter(const std::string &name) {
    for (const FilterDesc *f : filters())
        if (name == f->name) return f;
    return nullptr;
}

std::string filter_names() {
    std::string s;
    for (const FilterDesc *f : filters()) s += (s.empty() ? "" : ", ") + std::string(f->name);
    return s;
}

std::string format_number(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << v;
    return s.str();
}

std::string format_value(const ParamDesc &p, double v) {
    return p.takes_auto && is_auto(v) ? "auto" : format_number(v);
}

std::string default_text(const ParamDesc &p) { return p.takes_auto ? "auto" : format_number(p.default_value); }

std::string range_text(const ParamDesc &p) {
    return (p.takes_auto ? "auto or " : "") + format_number(p.min) + " to " + format_number(p.max);
}

std::string wrap(const std::string &text, const std::string &indent) {
    std::string out, line = indent;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (line.size() > indent.size() && line.size() + 1 + word.size() > 78) {
            out += line + "\n";
            line = indent;
        }
        line += (line.size() > indent.size() ? " " : "") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

std::string filter_help(const FilterDesc &f) {
    std::string s = std::string(f.name) + ": " + f.summary + "\n\n" + wrap(f.explanation, "");
    if (f.params.empty())
        s += "\nIt takes no parameters.\n";
    else
        s += "\nParameters (" + std::string(f.name) + "=key=value:key=value):\n";
    for (const ParamDesc &p : f.params) {
        s += "  " + std::string(p.key) + "  " + (p.type == ParamType::integer ? "integer " : "number ") +
             range_text(p) + ", default " + default_text(p) + "\n";
        s += wrap(p.help, "      ");
        s += wrap(std::string(p.explanation) + (p.at_create ? " A change restarts the filter." : ""), "      ");
    }
    std::string passing;
    for (const StatusDesc &st : f.filter_call.statuses)
        if (st.passes) passing += "  " + std::to_string(st.status) + "  " + st.meaning + "\n";
    if (!passing.empty()) s += "\nStatuses that pass the picture on unchanged:\n" + passing;
    return s;
}

}  // namespace kelvf_host
