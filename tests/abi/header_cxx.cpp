// SPDX-License-Identifier: BSD-2-Clause
#include <kelvf.h>
#include <kelvf_chain.h>

#include <type_traits>

static_assert(std::is_standard_layout<vf_frame>::value, "vf_frame stays a C struct");
static_assert(std::is_trivially_copyable<vf_frame>::value, "vf_frame stays a C struct");
static_assert(std::is_same<decltype(&kel_sharpen_filter), int32_t (*)(sharpen_state *, const vf_frame *, float)>::value,
              "C++ hosts see the C prototypes");
