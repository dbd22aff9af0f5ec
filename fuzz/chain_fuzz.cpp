// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary text as a filter chain: it is a chain whose every value lies in
// its parameter's range (whole where it must be), written back as text that
// parses to the same chain, and the C face agrees; or it is refused with a
// message, never a crash, a leak or a value out of range.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "host_chain.h"
#include "kelvf_chain.h"

using kelvf_host::FilterUse;

namespace {

bool parses(const std::string &text, std::vector<FilterUse> &out, std::string &message) {
    try {
        out = kelvf_host::parse_chain(text);
        return true;
    } catch (const kelvf_host::Error &e) {
        message = e.what();
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<FilterUse> uses;
    std::string message;
    const bool ok = parses(text, uses, message);

    kelvf_chain_failure failure;
    kelvf_chain *c = text.find('\0') == std::string::npos ? kelvf_chain_parse(text.c_str(), &failure) : nullptr;
    if (text.find('\0') == std::string::npos) {
        FUZZ_CHECK((c != nullptr) == ok);
        if (!ok) FUZZ_CHECK(message == failure.message || message.size() >= sizeof failure.message - 1);
    }
    if (!ok) {
        FUZZ_CHECK(!message.empty());
        return 0;
    }
    for (const FilterUse &f : uses) {
        FUZZ_CHECK(f.values.size() == f.desc->params.size());
        for (std::size_t i = 0; i < f.values.size(); ++i) {
            const kelvf_host::ParamDesc &p = f.desc->params[i];
            // "auto" is the one value outside the range, and only where the
            // parameter takes it.
            if (kelvf_host::is_auto(f.values[i])) {
                FUZZ_CHECK(p.takes_auto);
                continue;
            }
            FUZZ_CHECK(std::isfinite(f.values[i]) && f.values[i] >= p.min && f.values[i] <= p.max);
            if (p.type == kelvf_host::ParamType::integer) FUZZ_CHECK(f.values[i] == std::floor(f.values[i]));
        }
    }
    if (c) {
        FUZZ_CHECK(kelvf_chain_size(c) == static_cast<int32_t>(uses.size()));
        for (std::size_t s = 0; s < uses.size(); ++s)
            for (std::size_t i = 0; i < uses[s].values.size(); ++i) {
                const double got = kelvf_chain_get(c, static_cast<int32_t>(s), static_cast<int32_t>(i));
                const double want = uses[s].values[i];
                FUZZ_CHECK(got == want || (kelvf_host::is_auto(got) && kelvf_host::is_auto(want)));
            }
        kelvf_chain_free(c);
    }
    // The chain written back is a chain of the same filters and values,
    // and writing it again changes nothing.
    const std::string again = kelvf_host::chain_text(uses);
    std::vector<FilterUse> back;
    FUZZ_CHECK(parses(again, back, message));
    FUZZ_CHECK(back.size() == uses.size());
    for (std::size_t s = 0; s < uses.size(); ++s) {
        FUZZ_CHECK(back[s].desc == uses[s].desc);
        FUZZ_CHECK(kelvf_host::chain_text({back[s]}) == kelvf_host::chain_text({uses[s]}));
    }
    kelvf_host::interlace_warning(uses);
    return 0;
}
