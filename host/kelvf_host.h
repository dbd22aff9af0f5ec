/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The host layer for C front ends (the GStreamer plugin): the filters'
 * descriptors, and chains run over picture views of the caller's memory.
 * No function throws; failures come back as statuses and messages.
 * A chain is used by one thread at a time; different chains are
 * independent. This header compiles as C99 and as C++.
 */
#ifndef KELVF_HOST_C_H
#define KELVF_HOST_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- descriptors ------------------------------------------------------ */

typedef struct kelvf_host_filter_info {
    const char *name;    /* in chains; elements are "kel" + name */
    const char *title;   /* in prose */
    const char *summary; /* one line */
    const char *explanation;
    int32_t param_count;
    int32_t has_history; /* carries pictures forward: restarted at scene cuts */
    int32_t looks_ahead; /* can look ahead at each scene's start */
} kelvf_host_filter_info;

typedef struct kelvf_host_param_info {
    const char *key;
    int32_t is_integer; /* otherwise a real number */
    double min, max, default_value;
    const char *help; /* one line */
    const char *explanation;
    int32_t at_create; /* a change restarts the filter */
    /* Also takes "auto" (NAN through kelvf_host_chain_set and _get), its
     * default; default_value is the number for when auto is switched off. */
    int32_t takes_auto;
} kelvf_host_param_info;

int32_t kelvf_host_filter_count(void);
/* 0, or -1 when filter is out of range. The strings are constant. */
int32_t kelvf_host_filter_get(int32_t filter, kelvf_host_filter_info *out);
int32_t kelvf_host_param_get(int32_t filter, int32_t param, kelvf_host_param_info *out);

/* ---- pictures --------------------------------------------------------- */

/* The formats. planes[] lists a picture's planes as they lie in memory:
 *   KELVF_HOST_I420  Y, U, V; chroma planes of ceil(w/2) x ceil(h/2)
 *   KELVF_HOST_YV12  Y, V, U; the same planes, the chroma ones swapped
 *   KELVF_HOST_NV12  Y, UV: one chroma plane of 2 * ceil(w/2) samples
 *                    (U and V alternating) x ceil(h/2) rows; planes[2]
 *                    is not read */
enum { KELVF_HOST_I420 = 0, KELVF_HOST_YV12 = 1, KELVF_HOST_NV12 = 2 };

/* A plane is its samples only: height rows of width bytes, stride bytes
 * from one row's start to the next. The memory must hold exactly those
 * bytes, (height - 1) * stride + width from data; the bytes between a
 * row's end and the next row's start, and any after the last sample, are
 * not the plane's: they are never read or written (a crop of a wider
 * picture, or a plane that ends at its last sample, is a plane). */
typedef struct kelvf_host_plane {
    uint8_t *data;
    int32_t stride; /* >= width */
    int32_t width, height;
} kelvf_host_plane;

/* width x height luma, planes[] as format lists them. */
typedef struct kelvf_host_picture {
    int32_t format;
    int32_t width, height;
    kelvf_host_plane planes[3];
} kelvf_host_picture;

/* ---- chain options ---------------------------------------------------- */

/* What holds for the whole chain rather than for one filter (the video
 * range, scene cuts, the look-ahead), described by one table: a front end
 * lists the options from it, so that a new one reaches every front end. */
enum { KELVF_HOST_OPTION_BOOLEAN = 0, KELVF_HOST_OPTION_INTEGER = 1, KELVF_HOST_OPTION_CHOICE = 2 };
/* The filters an option matters to. */
enum { KELVF_HOST_FOR_EVERY_FILTER = 0, KELVF_HOST_FOR_HISTORY = 1, KELVF_HOST_FOR_LOOKAHEAD = 2 };

typedef struct kelvf_host_option_info {
    const char *key;   /* "scene_cut_sensitivity"; elements write '-' for '_' */
    const char *title; /* in prose: "scene-cut sensitivity" */
    const char *help;  /* one line, without the range or default */
    int32_t type;      /* KELVF_HOST_OPTION_* */
    int32_t min, max;  /* an integer's range; a boolean's 0..1 */
    int32_t default_value;
    int32_t value_count;     /* named values: a choice's, or an integer's outside min..max */
    int32_t scope;           /* KELVF_HOST_FOR_* */
    int32_t at_stream_start; /* may hold pictures back: elements read it when the caps are set */
    int32_t only_with;       /* the boolean option it needs on, or -1 */
} kelvf_host_option_info;

typedef struct kelvf_host_option_value {
    const char *name;
    int32_t value;
    const char *help;
} kelvf_host_option_value;

int32_t kelvf_host_option_count(void);
/* 0, or -1 when option (or value) is out of range. The strings are constant. */
int32_t kelvf_host_option_get(int32_t option, kelvf_host_option_info *out);
int32_t kelvf_host_option_value_get(int32_t option, int32_t value, kelvf_host_option_value *out);
/* The option of this key, or -1. */
int32_t kelvf_host_option_find(const char *key);

/* The video range: AUTO follows the stream's tag (kelvf_host_chain_set_stream_range),
 * and as a tag it means the stream says nothing (taken for limited). */
enum { KELVF_HOST_RANGE_AUTO = 0, KELVF_HOST_RANGE_FULL = 1, KELVF_HOST_RANGE_LIMITED = 2 };

/* Room for more options than there are. */
#define KELVF_HOST_OPTION_SLOTS 16

/* Every option's value, in the table's order: value[kelvf_host_option_find("range")]
 * is the range (a choice holds its named value's value, a boolean 0 or 1). */
typedef struct kelvf_host_options {
    int32_t value[KELVF_HOST_OPTION_SLOTS];
} kelvf_host_options;

/* Every option's default. */
void kelvf_host_options_default(kelvf_host_options *out);

/* ---- chains ----------------------------------------------------------- */

typedef struct kelvf_host_chain kelvf_host_chain;

/* Why a call failed. call and meaning are set for a library status
 * (constant strings), otherwise null; message says it all in one line. */
typedef struct kelvf_host_failure {
    const char *filter;
    const char *call;
    int32_t status;
    const char *meaning;
    char message[256];
} kelvf_host_failure;

/* A chain in the tool's syntax, or null with *failure filled (failure may
 * be null). The empty text is a chain that passes pictures unchanged. */
kelvf_host_chain *kelvf_host_chain_parse(const char *text, kelvf_host_failure *failure);
/* A chain of one filter with its default parameters, or null. */
kelvf_host_chain *kelvf_host_chain_single(int32_t filter);
void kelvf_host_chain_free(kelvf_host_chain *chain);

int32_t kelvf_host_chain_size(const kelvf_host_chain *chain);
double kelvf_host_chain_get(const kelvf_host_chain *chain, int32_t stage, int32_t param);
/* 0, or -1 for a value the parameter does not take (the old one stays).
 * A changed value fixed at create restarts that filter at the next picture.
 * NAN is "auto" for a parameter that takes it. */
int32_t kelvf_host_chain_set(kelvf_host_chain *chain, int32_t stage, int32_t param, double value);

/* Creates every state for this size now. 0, or -1 with *failure filled. */
int32_t kelvf_host_chain_prepare(kelvf_host_chain *chain, int32_t width, int32_t height, kelvf_host_failure *failure);
/* Null when no filter of the chain mixes the two fields of interlaced
 * pictures; otherwise a warning naming those that do, to show once when
 * the input is interlaced (valid while the chain lives). */
const char *kelvf_host_chain_interlace_warning(const kelvf_host_chain *chain);
/* A flush: held pictures are forgotten (the caller drops them), filters
 * with a history start afresh at the next picture. */
void kelvf_host_chain_restart(kelvf_host_chain *chain);
/* Filters picture in place, for a chain whose latency is 0 and that holds
 * no pushed picture (-1 otherwise, with nothing filtered). statuses
 * (chain size entries) may be null. A picture of another format than the
 * one before restarts the filters with a history. 0, or -1 with *failure
 * filled. */
int32_t kelvf_host_chain_filter(kelvf_host_chain *chain, const kelvf_host_picture *picture, int32_t *statuses,
                                kelvf_host_failure *failure);

void kelvf_host_chain_get_options(const kelvf_host_chain *chain, kelvf_host_options *out);
/* 0, or -1 with *failure filled for a value out of range (the old options
 * stay). A change of the range or the look-ahead first makes the held
 * pictures ready (pop them). */
int32_t kelvf_host_chain_set_options(kelvf_host_chain *chain, const kelvf_host_options *options,
                                     kelvf_host_failure *failure);
/* The range the stream's metadata gives (KELVF_HOST_RANGE_AUTO: none). 0, or
 * -1 with *failure filled. */
int32_t kelvf_host_chain_set_stream_range(kelvf_host_chain *chain, int32_t range, kelvf_host_failure *failure);
/* KELVF_HOST_RANGE_FULL or _LIMITED: the range the filters work in now. */
int32_t kelvf_host_chain_range(const kelvf_host_chain *chain);
/* The pictures the chain holds back with its options and values now. */
int32_t kelvf_host_chain_latency(const kelvf_host_chain *chain);

/* A picture that has been through the chain. */
typedef struct kelvf_host_finished {
    void *user;    /* as pushed */
    int64_t frame; /* as pushed */
    int32_t cut;   /* a scene cut was found at this picture */
} kelvf_host_finished;

/* Takes the next picture; its memory stays alive and unchanged until
 * kelvf_host_chain_pop hands user back. 0, or -1 with *failure filled
 * (then restart the chain or free it). */
int32_t kelvf_host_chain_push(kelvf_host_chain *chain, const kelvf_host_picture *picture, void *user, int64_t frame,
                              kelvf_host_failure *failure);
/* 1 with *out filled for the oldest finished picture, 0 when none is ready. */
int32_t kelvf_host_chain_pop(kelvf_host_chain *chain, kelvf_host_finished *out);
/* The end of the stream: every held picture is filtered and ready to pop.
 * 0, or -1 with *failure filled. */
int32_t kelvf_host_chain_finish(kelvf_host_chain *chain, kelvf_host_failure *failure);

#ifdef __cplusplus
}
#endif

#endif /* KELVF_HOST_C_H */
