// SPDX-License-Identifier: BSD-2-Clause
// The list of filters. A new filter is one file in filters/ and one line
// here; no front end names a filter.
#include "host_filter.h"

namespace kelvf_host {

extern const FilterDesc kAntiflickerFilter;
extern const FilterDesc kDefogFilter;
extern const FilterDesc kSharpenFilter;
extern const FilterDesc kMotionblurFilter;
extern const FilterDesc kLocalflickerFilter;

const std::vector<const FilterDesc *> &filters() {
    static const std::vector<const FilterDesc *> all = {
        &kAntiflickerFilter, &kDefogFilter, &kSharpenFilter, &kMotionblurFilter, &kLocalflickerFilter,
    };
    return all;
}

}  // namespace kelvf_host
