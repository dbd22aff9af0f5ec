/* SPDX-License-Identifier: BSD-2-Clause */
/* A host built outside the tree against the installed package. */
#include <kelvf.h>

#include <stdio.h>
#include <string.h>

#define KELVF_STR(x) #x
#define KELVF_XSTR(x) KELVF_STR(x)

int main(void) {
    /* The header's macros against what the package reported to the build. */
    const char *header =
        KELVF_XSTR(KELVF_VERSION_MAJOR) "." KELVF_XSTR(KELVF_VERSION_MINOR) "." KELVF_XSTR(KELVF_VERSION_PATCH);
    if (strcmp(header, KELVF_EXPECTED_VERSION) != 0) {
        fprintf(stderr, "the header says %s, the package %s\n", header, KELVF_EXPECTED_VERSION);
        return 1;
    }
    char version[KELVF_VERSION_BUFFER_SIZE];
    if (KEL_VF_GetVersion(version) != 0 || strcmp(version, "KELRV200R008B02D011SP35") != 0) {
        fprintf(stderr, "unexpected version\n");
        return 1;
    }
    antiflicker_state *af = NULL;
    if (kel_antiflicker_create(&af, 10, 8) != 0) return 1;
    unsigned char luma[16 * 16];
    memset(luma, 90, sizeof luma);
    vf_frame f = {0};
    f.plane_count = 1;
    f.planes[0].data = luma;
    f.planes[0].buffer_height = 16;
    f.planes[0].pitch = 16;
    f.planes[0].height = 16;
    f.planes[0].width = 16;
    int32_t s = kel_antiflicker_filter(af, &f);
    kel_antiflicker_destroy(af);
    if (s != 0 || luma[0] != 90) return 1;
    puts(version);
    return 0;
}
