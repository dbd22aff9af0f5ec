/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libkelvfchain: the filters of libkelvf as chains, for C and C++ programs.
 * A chain is made from the tool's text ("antiflicker=window=20,defog"),
 * filters pictures in I420, YV12 or NV12 with any strides in place, finds
 * scene cuts, follows the video range and can look ahead (push, pop,
 * finish). The filters and their parameters are described for a program
 * to list them. No function throws; failures come back as statuses and
 * messages. A chain is used by one thread at a time; different chains are
 * independent. This header compiles as C99 and as C++.
 */
#ifndef KELVF_CHAIN_H
#define KELVF_CHAIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KELVF_CHAIN_BUILDING)
#    define KELVF_CHAIN_API __declspec(dllexport)
#  else
#    define KELVF_CHAIN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define KELVF_CHAIN_API __attribute__((visibility("default")))
#else
#  define KELVF_CHAIN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- descriptors ------------------------------------------------------ */

typedef struct kelvf_chain_filter_info {
    const char *name;    /* in chains; elements are "kel" + name */
    const char *title;   /* in prose */
    const char *summary; /* one line */
    const char *explanation;
    int32_t param_count;
    int32_t has_history; /* carries pictures forward: restarted at scene cuts */
    int32_t looks_ahead; /* can look ahead at each scene's start */
} kelvf_chain_filter_info;

typedef struct kelvf_chain_param_info {
    const char *key;
    int32_t is_integer; /* otherwise a real number */
    double min, max, default_value;
    const char *help; /* one line */
    const char *explanation;
    int32_t at_create; /* a change restarts the filter */
    /* Also takes "auto" (NAN through kelvf_chain_set and _get), its
     * default; default_value is the number for when auto is switched off. */
    int32_t takes_auto;
} kelvf_chain_param_info;

KELVF_CHAIN_API int32_t kelvf_chain_filter_count(void);
/* 0, or -1 when filter is out of range. The strings are constant. */
KELVF_CHAIN_API int32_t kelvf_chain_filter_get(int32_t filter,
                                               kelvf_chain_filter_info *out);
KELVF_CHAIN_API int32_t kelvf_chain_param_get(int32_t filter, int32_t param,
                                              kelvf_chain_param_info *out);

/* ---- pictures --------------------------------------------------------- */

/* The formats. planes[] lists a picture's planes as they lie in memory:
 *   KELVF_CHAIN_I420  Y, U, V; chroma planes of ceil(w/2) x ceil(h/2)
 *   KELVF_CHAIN_YV12  Y, V, U; the same planes, the chroma ones swapped
 *   KELVF_CHAIN_NV12  Y, UV: one chroma plane of 2 * ceil(w/2) samples
 *                    (U and V alternating) x ceil(h/2) rows; planes[2]
 *                    is not read */
enum { KELVF_CHAIN_I420 = 0, KELVF_CHAIN_YV12 = 1, KELVF_CHAIN_NV12 = 2 };

/* A plane is its samples only: height rows of width bytes, stride bytes
 * from one row's start to the next. The memory must hold exactly those
 * bytes, (height - 1) * stride + width from data; the bytes between a
 * row's end and the next row's start, and any after the last sample, are
 * not the plane's: they are never read or written (a crop of a wider
 * picture, or a plane that ends at its last sample, is a plane). */
typedef struct kelvf_chain_plane {
    uint8_t *data;
    int32_t stride; /* >= width */
    int32_t width, height;
} kelvf_chain_plane;

/* width x height luma, planes[] as format lists them. */
typedef struct kelvf_chain_picture {
    int32_t format;
    int32_t width, height;
    kelvf_chain_plane planes[3];
} kelvf_chain_picture;

/* ---- chain options ---------------------------------------------------- */

/* What holds for the whole chain rather than for one filter (the video
 * range, scene cuts, the look-ahead), described by one table: a front end
 * lists the options from it, so that a new one reaches every front end. */
enum {
    KELVF_CHAIN_OPTION_BOOLEAN = 0,
    KELVF_CHAIN_OPTION_INTEGER = 1,
    KELVF_CHAIN_OPTION_CHOICE = 2
};
/* The filters an option matters to. */
enum {
    KELVF_CHAIN_FOR_EVERY_FILTER = 0,
    KELVF_CHAIN_FOR_HISTORY = 1,
    KELVF_CHAIN_FOR_LOOKAHEAD = 2
};

typedef struct kelvf_chain_option_info {
    const char *key;   /* "scene_cut_sensitivity"; elements write '-' for '_' */
    const char *title; /* in prose: "scene-cut sensitivity" */
    const char *help;  /* one line, without the range or default */
    int32_t type;      /* KELVF_CHAIN_OPTION_* */
    int32_t min, max;  /* an integer's range; a boolean's 0..1 */
    int32_t default_value;
    int32_t value_count; /* named values: a choice's, or an integer's outside
                            min..max */
    int32_t scope;       /* KELVF_CHAIN_FOR_* */
    int32_t at_stream_start; /* may hold pictures back: elements read it when
                                the caps are set */
    int32_t only_with;       /* the boolean option it needs on, or -1 */
} kelvf_chain_option_info;

typedef struct kelvf_chain_option_value {
    const char *name;
    int32_t value;
    const char *help;
} kelvf_chain_option_value;

KELVF_CHAIN_API int32_t kelvf_chain_option_count(void);
/* 0, or -1 when option (or value) is out of range. The strings are constant. */
KELVF_CHAIN_API int32_t kelvf_chain_option_get(int32_t option,
                                               kelvf_chain_option_info *out);
KELVF_CHAIN_API int32_t kelvf_chain_option_value_get(
    int32_t option, int32_t value, kelvf_chain_option_value *out);
/* The option of this key, or -1. */
KELVF_CHAIN_API int32_t kelvf_chain_option_find(const char *key);

/* The video range: AUTO follows the stream's tag
 * (kelvf_chain_set_stream_range), and as a tag it means the stream says nothing
 * (taken for limited). */
enum {
    KELVF_CHAIN_RANGE_AUTO = 0,
    KELVF_CHAIN_RANGE_FULL = 1,
    KELVF_CHAIN_RANGE_LIMITED = 2
};

/* Room for more options than there are. */
#define KELVF_CHAIN_OPTION_SLOTS 16

/* Every option's value, in the table's order:
 * value[kelvf_chain_option_find("range")] is the range (a choice holds its
 * named value's value, a boolean 0 or 1). */
typedef struct kelvf_chain_options {
    int32_t value[KELVF_CHAIN_OPTION_SLOTS];
} kelvf_chain_options;

/* Every option's default. */
KELVF_CHAIN_API void kelvf_chain_options_default(kelvf_chain_options *out);

/* ---- chains ----------------------------------------------------------- */

typedef struct kelvf_chain kelvf_chain;

/* Why a call failed. call and meaning are set for a library status
 * (constant strings), otherwise null; message says it all in one line. */
typedef struct kelvf_chain_failure {
    const char *filter;
    const char *call;
    int32_t status;
    const char *meaning;
    char message[256];
} kelvf_chain_failure;

/* A chain in the tool's syntax, or null with *failure filled (failure may
 * be null). The empty text is a chain that passes pictures unchanged. */
KELVF_CHAIN_API kelvf_chain *kelvf_chain_parse(const char *text,
                                               kelvf_chain_failure *failure);
/* A chain of one filter with its default parameters, or null. */
KELVF_CHAIN_API kelvf_chain *kelvf_chain_single(int32_t filter);
KELVF_CHAIN_API void kelvf_chain_free(kelvf_chain *chain);
/* The message of the chain's latest failure: any call on it that failed
 * (a value out of range in kelvf_chain_set, a refused picture, ...) leaves
 * its one line here, also when it was given no failure to fill. "" before
 * any failure, "no chain" for null. Valid until the next call on the chain. */
KELVF_CHAIN_API const char *kelvf_chain_error(const kelvf_chain *chain);

KELVF_CHAIN_API int32_t kelvf_chain_size(const kelvf_chain *chain);
KELVF_CHAIN_API double kelvf_chain_get(const kelvf_chain *chain, int32_t stage,
                                       int32_t param);
/* 0, or -1 for a value the parameter does not take (the old one stays).
 * A changed value fixed at create restarts that filter at the next picture.
 * NAN is "auto" for a parameter that takes it. */
KELVF_CHAIN_API int32_t kelvf_chain_set(kelvf_chain *chain, int32_t stage,
                                        int32_t param, double value);

/* Creates every state for this size now. 0, or -1 with *failure filled. */
KELVF_CHAIN_API int32_t kelvf_chain_prepare(kelvf_chain *chain, int32_t width,
                                            int32_t height,
                                            kelvf_chain_failure *failure);
/* Null when no filter of the chain mixes the two fields of interlaced
 * pictures; otherwise a warning naming those that do, to show once when
 * the input is interlaced (valid while the chain lives). */
KELVF_CHAIN_API const char *
kelvf_chain_interlace_warning(const kelvf_chain *chain);
/* A flush: held pictures are forgotten (the caller drops them), filters
 * with a history start afresh at the next picture. */
KELVF_CHAIN_API void kelvf_chain_restart(kelvf_chain *chain);
/* Filters picture in place, for a chain whose latency is 0 and that holds
 * no pushed picture (-1 otherwise, with nothing filtered). statuses
 * (chain size entries) may be null. A picture of another format than the
 * one before restarts the filters with a history. 0, or -1 with *failure
 * filled. */
KELVF_CHAIN_API int32_t kelvf_chain_filter(kelvf_chain *chain,
                                           const kelvf_chain_picture *picture,
                                           int32_t *statuses,
                                           kelvf_chain_failure *failure);

KELVF_CHAIN_API void kelvf_chain_get_options(const kelvf_chain *chain,
                                             kelvf_chain_options *out);
/* 0, or -1 with *failure filled for a value out of range (the old options
 * stay). A change of the range or the look-ahead first makes the held
 * pictures ready (pop them). */
KELVF_CHAIN_API int32_t
kelvf_chain_set_options(kelvf_chain *chain, const kelvf_chain_options *options,
                        kelvf_chain_failure *failure);
/* The range the stream's metadata gives (KELVF_CHAIN_RANGE_AUTO: none). 0, or
 * -1 with *failure filled. */
KELVF_CHAIN_API int32_t kelvf_chain_set_stream_range(
    kelvf_chain *chain, int32_t range, kelvf_chain_failure *failure);
/* KELVF_CHAIN_RANGE_FULL or _LIMITED: the range the filters work in now. */
KELVF_CHAIN_API int32_t kelvf_chain_range(const kelvf_chain *chain);
/* The pictures the chain holds back with its options and values now. */
KELVF_CHAIN_API int32_t kelvf_chain_latency(const kelvf_chain *chain);

/* A picture that has been through the chain. */
typedef struct kelvf_chain_finished {
    void *user;    /* as pushed */
    int64_t frame; /* as pushed */
    int32_t cut;   /* a scene cut was found at this picture */
} kelvf_chain_finished;

/* Takes the next picture; its memory stays alive and unchanged until
 * kelvf_chain_pop hands user back. 0, or -1 with *failure filled
 * (then restart the chain or free it). */
KELVF_CHAIN_API int32_t kelvf_chain_push(kelvf_chain *chain,
                                         const kelvf_chain_picture *picture,
                                         void *user, int64_t frame,
                                         kelvf_chain_failure *failure);
/* 1 with *out filled for the oldest finished picture, 0 when none is ready. */
KELVF_CHAIN_API int32_t kelvf_chain_pop(kelvf_chain *chain,
                                        kelvf_chain_finished *out);
/* The end of the stream: every held picture is filtered and ready to pop.
 * 0, or -1 with *failure filled. */
KELVF_CHAIN_API int32_t kelvf_chain_finish(kelvf_chain *chain,
                                           kelvf_chain_failure *failure);

#ifdef __cplusplus
}
#endif

#endif /* KELVF_CHAIN_H */
