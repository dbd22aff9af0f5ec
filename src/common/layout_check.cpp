// SPDX-License-Identifier: BSD-2-Clause
// The descriptor is binary interface: a host built against any release must
// agree with the library on every offset. Checked at compile time for both
// pointer widths.
#include "kelvf.h"

#include <cstddef>

#define KELVF_AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(vf_plane) == 20, "vf_plane is 20 bytes on 32-bit targets");
static_assert(sizeof(vf_frame) == 68, "vf_frame is 68 bytes on 32-bit targets");
KELVF_AT(vf_plane, data, 0);
KELVF_AT(vf_plane, buffer_height, 4);
KELVF_AT(vf_plane, pitch, 8);
KELVF_AT(vf_plane, height, 12);
KELVF_AT(vf_plane, width, 16);
KELVF_AT(vf_frame, reserved, 0);
KELVF_AT(vf_frame, planes[0], 4);
KELVF_AT(vf_frame, planes[1], 24);
KELVF_AT(vf_frame, planes[2], 44);
KELVF_AT(vf_frame, plane_count, 64);
#else
static_assert(sizeof(vf_plane) == 24, "vf_plane is 24 bytes on 64-bit targets");
static_assert(sizeof(vf_frame) == 88, "vf_frame is 88 bytes on 64-bit targets");
KELVF_AT(vf_plane, data, 0);
KELVF_AT(vf_plane, buffer_height, 8);
KELVF_AT(vf_plane, pitch, 12);
KELVF_AT(vf_plane, height, 16);
KELVF_AT(vf_plane, width, 20);
KELVF_AT(vf_frame, reserved, 0);
KELVF_AT(vf_frame, planes[0], 8);
KELVF_AT(vf_frame, planes[1], 32);
KELVF_AT(vf_frame, planes[2], 56);
KELVF_AT(vf_frame, plane_count, 80);
#endif
