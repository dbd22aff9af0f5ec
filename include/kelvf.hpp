// SPDX-License-Identifier: BSD-2-Clause
// kelvf for C++17, header only: RAII handles over libkelvfchain (kelvf::Chain)
// and over the states of libkelvf's own filters (kelvf::Antiflicker,
// kelvf::Motionblur, kelvf::Sharpen), with texts as std::string_view.
//
// Failures are exceptions (kelvf::Error, a std::runtime_error with the
// library's one-line message and status). A failure here is a bad chain, a
// bad picture or a failed allocation: rare, not part of a picture's normal
// path, and what a caller wants to know is the message, which an exception
// carries out of any depth; a std::error_code could not carry the text.
// Nothing allocates per picture: a failure's text is copied only when there
// is one. Link with libkelvfchain (pkg-config kelvfchain, or kelvf::chain).
#ifndef KELVF_HPP
#define KELVF_HPP

#include <kelvf.h>
#include <kelvf_chain.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kelvf {

// What a call refused: the library's message, and the status of the
// library's own function where one failed (0 otherwise).
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string &message, std::int32_t status = 0)
        : std::runtime_error(message), status_(status) {}
    explicit Error(const kelvf_chain_failure &f) : Error(f.message, f.status) {}
    std::int32_t status() const noexcept { return status_; }

  private:
    std::int32_t status_;
};

namespace detail {

// Owns one handle; the C destroy function of its type frees it.
template <class T, auto Destroy>
class Handle {
  public:
    Handle() noexcept = default;
    explicit Handle(T *p) noexcept : p_(p) {}
    Handle(Handle &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Handle &operator=(Handle &&o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(); }
    T *get() const noexcept { return p_; }

  private:
    void reset() noexcept {
        if (p_) (void)Destroy(p_);
        p_ = nullptr;
    }
    T *p_ = nullptr;
};

inline void check(std::int32_t status, const kelvf_chain_failure &f) {
    if (status != 0) throw Error(f);
}

inline void check(std::int32_t status, const char *what) {
    if (status < 0) throw Error(std::string(what) + " failed with status " + std::to_string(status), status);
}

// A library state from its create function, or an Error.
template <class T, class... Params, class... Args>
T *create(std::int32_t (*fn)(T **, Params...), const char *what, Args... args) {
    T *s = nullptr;
    check(fn(&s, static_cast<Params>(args)...), what);
    return s;
}

}  // namespace detail

// A picture of the caller's memory: I420, YV12 (three planes) or NV12 (luma
// and the interleaved chroma), any strides.
inline kelvf_chain_picture nv12(std::uint8_t *y, std::int32_t y_stride, std::uint8_t *uv, std::int32_t uv_stride,
                                std::int32_t width, std::int32_t height) noexcept {
    const std::int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    return {KELVF_CHAIN_NV12, width, height, {{y, y_stride, width, height}, {uv, uv_stride, 2 * cw, ch}, {}}};
}

inline kelvf_chain_picture planar(std::int32_t format, std::uint8_t *y, std::int32_t y_stride, std::uint8_t *c1,
                                  std::uint8_t *c2, std::int32_t c_stride, std::int32_t width,
                                  std::int32_t height) noexcept {
    const std::int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    return {format, width, height, {{y, y_stride, width, height}, {c1, c_stride, cw, ch}, {c2, c_stride, cw, ch}}};
}

// A chain in the tool's syntax ("antiflicker=window=20,defog").
class Chain {
  public:
    explicit Chain(std::string_view text) {
        const std::string t(text);  // the C face reads a terminated text
        kelvf_chain_failure f;
        c_ = decltype(c_)(kelvf_chain_parse(t.c_str(), &f));
        if (!c_.get()) throw Error(f);
    }

    kelvf_chain *get() const noexcept { return c_.get(); }
    std::int32_t size() const noexcept { return kelvf_chain_size(get()); }
    std::int32_t latency() const noexcept { return kelvf_chain_latency(get()); }

    // A filter's parameter at a stage (NAN: automatic, where it takes it).
    double get(std::int32_t stage, std::int32_t param) const noexcept { return kelvf_chain_get(get(), stage, param); }
    void set(std::int32_t stage, std::int32_t param, double value) {
        if (kelvf_chain_set(get(), stage, param, value) != 0) throw Error(kelvf_chain_error(get()));
    }

    kelvf_chain_options options() const noexcept {
        kelvf_chain_options o;
        kelvf_chain_get_options(get(), &o);
        return o;
    }
    void set_options(const kelvf_chain_options &o) {
        kelvf_chain_failure f;
        detail::check(kelvf_chain_set_options(get(), &o, &f), f);
    }
    // One picture in, the same picture out, for a chain without latency.
    // statuses: size() entries, or null.
    void filter(const kelvf_chain_picture &p, std::int32_t *statuses = nullptr) {
        kelvf_chain_failure f;
        detail::check(kelvf_chain_filter(get(), &p, statuses, &f), f);
    }
    // The memory of p stays alive and unchanged until pop() hands user back.
    void push(const kelvf_chain_picture &p, void *user = nullptr, std::int64_t frame = 0) {
        kelvf_chain_failure f;
        detail::check(kelvf_chain_push(get(), &p, user, frame, &f), f);
    }
    bool pop(kelvf_chain_finished &out) noexcept { return kelvf_chain_pop(get(), &out) == 1; }
    void finish() {
        kelvf_chain_failure f;
        detail::check(kelvf_chain_finish(get(), &f), f);
    }
    void restart() noexcept { kelvf_chain_restart(get()); }

  private:
    detail::Handle<kelvf_chain, kelvf_chain_free> c_;
};

// The library's own filters, one state per stream.
class Antiflicker {
  public:
    Antiflicker(std::int32_t window, std::int32_t threshold)
        : s_(detail::create(kel_antiflicker_create, "kel_antiflicker_create", window, threshold)) {}
    void filter(const vf_frame &f) { detail::check(kel_antiflicker_filter(s_.get(), &f), "kel_antiflicker_filter"); }
    antiflicker_state *get() const noexcept { return s_.get(); }

  private:
    detail::Handle<antiflicker_state, kel_antiflicker_destroy> s_;
};

class Motionblur {
  public:
    Motionblur() : s_(detail::create(kel_motionblur_create, "kel_motionblur_create")) {}
    void filter(const vf_frame &f, std::int32_t weight) {
        detail::check(kel_motionblur_filter(s_.get(), &f, weight), "kel_motionblur_filter");
    }
    motionblur_state *get() const noexcept { return s_.get(); }

  private:
    detail::Handle<motionblur_state, kel_motionblur_destroy> s_;
};

class Sharpen {
  public:
    Sharpen(std::int32_t width, std::int32_t height)
        : s_(detail::create(kel_sharpen_create, "kel_sharpen_create", width, height)) {}
    void filter(const vf_frame &f, float strength) {
        detail::check(kel_sharpen_filter(s_.get(), &f, strength), "kel_sharpen_filter");
    }
    sharpen_state *get() const noexcept { return s_.get(); }

  private:
    detail::Handle<sharpen_state, kel_sharpen_destroy> s_;
};

// The filters a chain can name, for a program that lists them.
inline std::int32_t filter_count() noexcept { return kelvf_chain_filter_count(); }
inline kelvf_chain_filter_info filter_info(std::int32_t filter) {
    kelvf_chain_filter_info i;
    if (kelvf_chain_filter_get(filter, &i) != 0) throw Error("no filter " + std::to_string(filter));
    return i;
}
inline kelvf_chain_param_info param_info(std::int32_t filter, std::int32_t param) {
    kelvf_chain_param_info i;
    if (kelvf_chain_param_get(filter, param, &i) != 0)
        throw Error("no parameter " + std::to_string(param) + " of filter " + std::to_string(filter));
    return i;
}

}  // namespace kelvf

#endif  // KELVF_HPP
