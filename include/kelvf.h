/*
 * kelvf: in-place filters for 8-bit planar YUV 4:2:0 pictures.
 *
 * Every function returns a signed 32-bit status: 0 is success, negative
 * values are failures (given per function below), and KEL_DeFog has one
 * positive status, 1, for "nothing to do". No function keeps a pointer to
 * a caller's descriptor, plane or buffer beyond the call.
 *
 * Threads: the library has no global mutable state. Different state objects
 * may be used from different threads at once; one state object must be used
 * by one thread at a time. KEL_DeFog and KEL_VF_GetVersion are reentrant.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef KELVF_H
#define KELVF_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(KELVF_BUILDING)
#    define KELVF_API __declspec(dllexport)
#  else
#    define KELVF_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KELVF_API __attribute__((visibility("default")))
#else
#  define KELVF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * One plane of 8-bit samples.
 *
 * Layout: on 32-bit targets exactly 20 bytes, five 4-byte fields with no
 * gaps (data at 0, buffer_height 4, pitch 8, height 12, width 16). On 64-bit
 * targets the natural layout: data is 8 bytes wide, so the plane is 24 bytes
 * (data 0, buffer_height 8, pitch 12, height 16, width 20). Field order and
 * the widths of the int32_t fields are the same everywhere.
 */
typedef struct vf_plane {
    uint8_t *data;         /* first byte of the plane's first row */
    int32_t buffer_height; /* rows the buffer holds, at least height */
    int32_t pitch;         /* bytes from one row start to the next */
    int32_t height;        /* rows to process */
    int32_t width;         /* samples per row to process */
} vf_plane;

/*
 * One picture: luma in planes[0], chroma in planes[1] and planes[2] with half
 * the luma width and height.
 *
 * Layout: on 32-bit targets exactly 68 bytes (reserved 0, planes 4, 24, 44,
 * plane_count 64). On 64-bit targets the natural layout: planes start at 8
 * (reserved is followed by 4 bytes of alignment padding), each plane is 24
 * bytes, plane_count sits at 80 and the struct is 88 bytes.
 *
 * Caller's contract, not tested by the filters: plane_count 1..3; in each
 * plane a filter touches, width and height >= 0, pitch > 0 and >= width,
 * height <= buffer_height, data pointing at pitch * buffer_height bytes, and
 * every product of two of these numbers within int32_t.
 */
typedef struct vf_frame {
    uint32_t reserved;     /* the caller's; never read or written */
    vf_plane planes[3];    /* Y, U, V */
    int32_t plane_count;   /* planes walked by whole-picture operations */
} vf_frame;

/* Opaque per-stream state objects. */
typedef struct antiflicker_state antiflicker_state;
typedef struct motionblur_state motionblur_state;
typedef struct sharpen_state sharpen_state;

/* ---- anti-flicker ---------------------------------------------------- */

/*
 * Creates an anti-flicker state. window_len: 0 acts as 1, 100 as 99, 1..99
 * as given. threshold: 0 (no temporal smoothing) to 31.
 * Returns 0; -1 out is null; -2 window_len or threshold out of range;
 * -3 out of memory. *out is written only on success.
 */
KELVF_API int32_t kel_antiflicker_create(antiflicker_state **out,
                                         int32_t window_len,
                                         int32_t threshold);

/*
 * Pulls the luma of frame toward the brightness of the recent pictures and
 * smooths it against the previous output. Reads and rewrites planes[0] only.
 * Returns 0; -1 state or frame is null; -2 the previous-picture buffer for a
 * new luma size cannot be allocated; -3 no buffer is held for this size
 * (after a -2, or a 0 x 0 plane on a fresh state). Failures leave the
 * picture untouched.
 */
KELVF_API int32_t kel_antiflicker_filter(antiflicker_state *state,
                                         const vf_frame *frame);

/* Releases the state. Returns 0, or -1 when state is null. */
KELVF_API int32_t kel_antiflicker_destroy(antiflicker_state *state);

/* ---- defog ------------------------------------------------------------ */

/*
 * Stretches the luma of one contiguous I420 picture between two histogram
 * clip points and re-derives the chroma through RGB, in place.
 *
 * Layout: luma rows pitch bytes apart; the first chroma plane at
 * pitch * height; the second at pitch * height + ceil(height / 2) * pitch / 2;
 * chroma rows pitch / 2 bytes apart.
 * low_limit: 0..49 tenths of a percent clipped at the dark end.
 * high_limit: 51..100; the upper point lies at 90 % + high_limit tenths.
 *
 * Returns 0 stretched; 1 limits 0 and 100, nothing to do; -1 flat picture
 * (the two points coincide); -2 a limit out of range, an odd width, or a
 * pitch that is not positive or is below width; -3 buffer is null.
 * Every non-zero status leaves the buffer untouched.
 */
KELVF_API int32_t KEL_DeFog(uint8_t *buffer, int32_t pitch, int32_t width,
                            int32_t height, uint8_t low_limit,
                            uint8_t high_limit);

/* ---- motion blur ------------------------------------------------------ */

/* Creates a motion-blur state. Returns 0; -1 out is null; -2 out of memory. */
KELVF_API int32_t kel_motionblur_create(motionblur_state **out);

/*
 * Blends every plane of frame (plane_count of them) with the history picture:
 * out = (history * w + in * (128 - w)) >> 7, written to the picture and the
 * history. weight is clamped to 1..127. The first picture, and the first one
 * after the luma pitch or buffer_height changes, passes unchanged and becomes
 * the history. The history gives the luma pitch * buffer_height bytes and each
 * listed chroma plane the larger of a quarter of that and its own pitch *
 * buffer_height, so the standard odd-size layouts (chroma ceil(w/2) x
 * ceil(h/2)) and aligned strides fit. A later picture whose chroma planes or
 * plane_count no longer fit the history (more rows or wider rows than it
 * holds), with the luma unchanged, rebuilds it the same way: that picture
 * passes unchanged too.
 * Returns 0; -1 state or frame is null; -2 / -3 the history cannot be
 * allocated (the next call tries again; -3 also when 3 * pitch *
 * buffer_height of the luma plane leaves int32_t).
 */
KELVF_API int32_t kel_motionblur_filter(motionblur_state *state,
                                        const vf_frame *frame,
                                        int32_t weight);

/* Releases the state and its history. Returns 0, or -1 when state is null. */
KELVF_API int32_t kel_motionblur_destroy(motionblur_state *state);

/* ---- sharpen ---------------------------------------------------------- */

/*
 * Creates a sharpen state for packed luma planes of width x height.
 * Returns 0; -1 out is null; -2 out of memory for the state; -3 the working
 * copy cannot be allocated (also for a negative size or one whose product
 * leaves int32_t).
 */
KELVF_API int32_t kel_sharpen_create(sharpen_state **out, int32_t width,
                                     int32_t height);

/*
 * Sharpens the interior of planes[0] with a 3x3 Laplacian turned into a
 * correction of strength * response. planes[0] must match create's geometry
 * exactly with packed rows (pitch == width, buffer_height == height).
 * Returns 0; -1 state, frame or planes[0].data is null; -2 geometry differs.
 */
KELVF_API int32_t kel_sharpen_filter(sharpen_state *state,
                                     const vf_frame *frame, float strength);

/* Releases the state. Returns 0, or -1 when state is null. */
KELVF_API int32_t kel_sharpen_destroy(sharpen_state *state);

/* ---- version ---------------------------------------------------------- */

/* Bytes that KEL_VF_GetVersion writes: the text and its terminating zero. */
#define KELVF_VERSION_BUFFER_SIZE 24

/*
 * Copies the library's version text into buffer: exactly 24 bytes, the
 * 23 characters and a terminating zero. Returns 0, or -1 when buffer is null.
 */
KELVF_API int32_t KEL_VF_GetVersion(char *buffer);

#ifdef __cplusplus
}
#endif

#endif /* KELVF_H */
