/* SPDX-License-Identifier: BSD-2-Clause */
#include <kelvf.h>
#include <kelvf_chain.h>

#include <stddef.h>

/* C99 has no static assertions; a negative array size stops the build. */
#define KELVF_C_ASSERT(name, cond) typedef char kelvf_assert_##name[(cond) ? 1 : -1]

#if UINTPTR_MAX == 0xFFFFFFFFu
KELVF_C_ASSERT(plane_size, sizeof(vf_plane) == 20);
KELVF_C_ASSERT(frame_size, sizeof(vf_frame) == 68);
KELVF_C_ASSERT(plane_count_at, offsetof(vf_frame, plane_count) == 64);
KELVF_C_ASSERT(width_at, offsetof(vf_plane, width) == 16);
#else
KELVF_C_ASSERT(plane_size, sizeof(vf_plane) == 24);
KELVF_C_ASSERT(frame_size, sizeof(vf_frame) == 88);
KELVF_C_ASSERT(plane_count_at, offsetof(vf_frame, plane_count) == 80);
KELVF_C_ASSERT(width_at, offsetof(vf_plane, width) == 20);
#endif

/* Every entry point, called through its prototype as a C host would. */
int kelvf_header_c99_use(void);
int kelvf_header_c99_use(void) {
    antiflicker_state *af = NULL;
    motionblur_state *mb = NULL;
    sharpen_state *sh = NULL;
    vf_frame f = {0};
    char v[KELVF_VERSION_BUFFER_SIZE];
    int32_t s = 0;
    s |= kel_antiflicker_create(&af, 10, 8);
    s |= kel_antiflicker_filter(af, &f);
    s |= kel_antiflicker_destroy(af);
    s |= KEL_DeFog(NULL, 0, 0, 0, 10, 90);
    s |= kel_motionblur_create(&mb);
    s |= kel_motionblur_filter(mb, &f, 64);
    s |= kel_motionblur_destroy(mb);
    s |= kel_sharpen_create(&sh, 16, 16);
    s |= kel_sharpen_filter(sh, &f, 0.5f);
    s |= kel_sharpen_destroy(sh);
    s |= KEL_VF_GetVersion(v);
    return s;
}
