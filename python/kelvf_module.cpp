// SPDX-License-Identifier: BSD-2-Clause
// kelvf._kelvf: the host layer's chains and descriptors for Python.
//
// Pictures are numpy arrays (anything with the buffer protocol) filtered
// where they lie: the planes are described to the chain as views of the
// caller's memory. A layout the chain cannot take as a view is refused
// before anything is written, never copied behind the caller's back, so a
// returned array always is the caller's own, filtered.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_chain.h"
#include "host_stats.h"
#include "kelvf.h"

namespace py = pybind11;
using namespace kelvf_host;

namespace {

// ---- buffers --------------------------------------------------------------

// A writable 2-D uint8 buffer with unit column stride and positive row
// stride, held for as long as the chain works on it.
class Plane2D {
public:
    Plane2D(const Plane2D &) = delete;
    Plane2D &operator=(const Plane2D &) = delete;
    ~Plane2D() {
        if (held_) PyBuffer_Release(&view_);
    }

    // Throws TypeError or ValueError naming `what` for anything else.
    Plane2D(const py::handle &obj, const std::string &what) {
        // No PyBUF_WRITABLE: a read-only array gets a clear ValueError below
        // rather than the exporter's own wording.
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_RECORDS_RO) != 0) {
            PyErr_Clear();
            throw py::type_error(what + " must be a uint8 numpy array, not " +
                                 std::string(py::str(py::type::handle_of(obj).attr("__name__"))));
        }
        held_ = true;
        std::string fmt = view_.format ? view_.format : "B";
        if (!fmt.empty() && std::strchr("@=<>!", fmt[0])) fmt.erase(0, 1);
        if (fmt != "B" || view_.itemsize != 1)
            throw py::type_error(what + " must hold uint8 samples, not items of format '" + fmt + "'");
        // The shape first: a numpy scalar is read-only too, but that is not
        // what is wrong with it.
        if (view_.ndim != 2)
            throw py::value_error(what + " must be a 2-D array (rows, columns), not " +
                                  (view_.ndim == 0 ? std::string("a scalar") : std::to_string(view_.ndim) + "-D"));
        if (view_.readonly) throw py::value_error(what + " is read-only; the filters write in place");
        rows = view_.shape[0];
        cols = view_.shape[1];
        const Py_ssize_t row_stride = view_.strides[0], col_stride = view_.strides[1];
        if (rows < 1 || cols < 1)
            throw py::value_error(what + " is empty (" + std::to_string(rows) + "x" + std::to_string(cols) + ")");
        if (col_stride != 1)
            throw py::value_error(what + " must have adjacent columns (column stride 1), not a stride of " +
                                  std::to_string(col_stride));
        if (row_stride < cols)
            throw py::value_error(what + " has a row stride of " + std::to_string(row_stride) + " for rows of " +
                                  std::to_string(cols) + "; rows must follow each other forward, apart");
        if (rows > INT32_MAX / 4 || row_stride > INT32_MAX / 4) throw py::value_error(what + " is too large");
        stride = static_cast<std::int32_t>(row_stride);
        data = static_cast<std::uint8_t *>(view_.buf);
    }

    // Whether any sample of this buffer is also one of o's: rows of cols
    // bytes, stride apart, may interleave with another's without sharing a
    // byte (crops side by side in one array), and no filter touches a byte
    // between the rows. Each row is tested against the rows of o it could
    // meet, found by division: one step per row.
    bool shares_samples(const Plane2D &o) const {
        const auto at = [](const std::uint8_t *p) {
            return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
        };
        const std::int64_t s = o.stride, cols_o = o.cols;
        if (at(data) >= at(o.data) + (o.rows - 1) * s + cols_o || at(o.data) >= at(data) + (rows - 1) * stride + cols)
            return false;
        const auto floor_div = [](std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); };
        for (Py_ssize_t r = 0; r < rows; ++r) {
            // Row r as offsets from o's first sample: [lo, lo + cols). o's row
            // j, [j s, j s + cols_o), meets it when lo - cols_o < j s < lo + cols.
            const std::int64_t lo = at(data) + static_cast<std::int64_t>(r) * stride - at(o.data);
            const std::int64_t first = std::max<std::int64_t>(floor_div(lo - cols_o, s) + 1, 0);
            const std::int64_t last = std::min<std::int64_t>(-floor_div(-(lo + cols), s) - 1, o.rows - 1);
            if (first <= last) return true;
        }
        return false;
    }

    std::uint8_t *data = nullptr;
    std::int32_t stride = 0;
    Py_ssize_t rows = 0, cols = 0;

private:
    Py_buffer view_{};
    bool held_ = false;
};

std::int32_t to_i32(Py_ssize_t v) { return static_cast<std::int32_t>(v); }

// What a pixel format asks of the arrays that hold it. A new format is a
// case here: its plane names, each plane's size, and how a single array
// holds the planes one after another.
struct Layout {
    PixelFormat format;
    const char *name;
    int planes;
    const char *plane_names[3];  // in memory order, as the host's view lists them
    // The luma height of a picture that a single array of this many rows
    // holds, or -1.
    std::int32_t packed_height(std::int32_t rows) const { return rows % 3 ? -1 : rows / 3 * 2; }
    // (columns, rows) of plane i for a luma of w x h.
    std::int32_t plane_width(int i, std::int32_t w) const { return kelvf_host::plane_width(format, i, w); }
    std::int32_t plane_height(int i, std::int32_t h) const { return i ? chroma_size(h) : h; }
};

const Layout &layout_of(PixelFormat f) {
    static const Layout i420{PixelFormat::i420, "I420", 3, {"Y", "U", "V"}};
    static const Layout yv12{PixelFormat::yv12, "YV12", 3, {"Y", "V", "U"}};
    // A single NV12 array has the I420 shape: h rows of luma, then h / 2
    // rows of w interleaved chroma samples.
    static const Layout nv12{PixelFormat::nv12, "NV12", 2, {"Y", "UV", nullptr}};
    switch (f) {
    case PixelFormat::i420: return i420;
    case PixelFormat::yv12: return yv12;
    case PixelFormat::nv12: return nv12;
    }
    return i420;
}

// The formats by the names Python gives them.
const struct {
    const char *name;
    PixelFormat format;
} kFormats[] = {{"i420", PixelFormat::i420}, {"yv12", PixelFormat::yv12}, {"nv12", PixelFormat::nv12}};

PixelFormat format_named(const std::string &name) {
    for (const auto &f : kFormats)
        if (name == f.name) return f.format;
    throw py::value_error("format=\"" + name + "\" is not a pixel format; it takes \"i420\", \"yv12\" or \"nv12\"");
}

// One frame as the chain sees it: plane views over the caller's buffers.
//
// A single (h * 3 // 2, w) array holds the planes one after another as if
// its rows were one run of bytes. A plane is a view of its own when it lies
// on whole array rows or the rows are exactly w apart; otherwise (an I420
// chroma row of w / 2 samples in either half of a wider array row, which no
// single stride describes) that plane is lent to the chain through the
// chain's scratch, under the chain's lock, and written back into the array.
class Frame {
public:
    Frame(const py::handle &obj, PixelFormat format) : layout_(layout_of(format)) {
        pic_.format = format;
        if (py::isinstance<py::tuple>(obj) || py::isinstance<py::list>(obj)) {
            const py::sequence seq = py::reinterpret_borrow<py::sequence>(obj);
            if (static_cast<int>(seq.size()) != layout_.planes)
                throw py::value_error(std::string("a ") + layout_.name + " frame given as planes must be " +
                                      std::to_string(layout_.planes) + ", not " + std::to_string(seq.size()));
            for (int i = 0; i < layout_.planes; ++i)
                buffers_.emplace_back(
                    new Plane2D(seq[static_cast<std::size_t>(i)], std::string("plane ") + layout_.plane_names[i]));
            from_planes();
        } else {
            buffers_.emplace_back(new Plane2D(obj, "frame"));
            from_array();
        }
    }

    const PictureView &view() const { return pic_; }

    // Whether any of this frame's samples is also another's.
    bool overlaps(const Frame &o) const {
        for (const auto &a : buffers_)
            for (const auto &b : o.buffers_)
                if (a->shares_samples(*b)) return true;
        return false;
    }

    // Points the planes that no view describes at scratch and copies them
    // there; take_back() copies them home.
    void lend(std::vector<std::uint8_t> &scratch) {
        std::size_t bytes = 0;
        for (const Spot &s : spots_)
            if (s.lent) bytes += static_cast<std::size_t>(pic_.planes[s.plane].width) * pic_.planes[s.plane].height;
        if (!bytes) return;
        scratch.resize(bytes);
        std::uint8_t *at = scratch.data();
        for (const Spot &s : spots_) {
            if (!s.lent) continue;
            PlaneView &p = pic_.planes[s.plane];
            p.data = at;
            at += static_cast<std::size_t>(p.width) * p.height;
            move(s, true);
        }
    }
    void take_back() {
        for (const Spot &s : spots_)
            if (s.lent) move(s, false);
    }

private:
    // A plane of a single array: where its rows start in the run of bytes.
    struct Spot {
        int plane;
        std::size_t offset;
        bool lent;
    };

    void from_planes() {
        const Plane2D &y = *buffers_[0];
        pic_.width = to_i32(y.cols);
        pic_.height = to_i32(y.rows);
        for (int i = 0; i < layout_.planes; ++i) {
            const Plane2D &b = *buffers_[i];
            const std::int32_t w = layout_.plane_width(i, pic_.width), h = layout_.plane_height(i, pic_.height);
            if (b.cols != w || b.rows != h)
                throw py::value_error(std::string("plane ") + layout_.plane_names[i] + " is " + std::to_string(b.rows) +
                                      "x" + std::to_string(b.cols) + " (rows x columns); a " +
                                      std::to_string(pic_.height) + "x" + std::to_string(pic_.width) + " " +
                                      layout_.name + " picture needs " + std::to_string(h) + "x" + std::to_string(w));
            pic_.planes[i] = {b.data, b.stride, w, h, 0};
        }
        // Filters read one plane while writing another.
        for (int i = 0; i < layout_.planes; ++i)
            for (int j = i + 1; j < layout_.planes; ++j)
                if (buffers_[i]->shares_samples(*buffers_[j]))
                    throw py::value_error(std::string("planes ") + layout_.plane_names[i] + " and " +
                                          layout_.plane_names[j] + " overlap in memory");
    }

    void from_array() {
        const Plane2D &a = *buffers_[0];
        const std::int32_t w = to_i32(a.cols), h = layout_.packed_height(to_i32(a.rows));
        if (h < 0 || h % 2 || w % 2)
            throw py::value_error(std::string("a single ") + layout_.name +
                                  " array has h * 3 // 2 rows of an even width w, with h even; this one is " +
                                  std::to_string(a.rows) + "x" + std::to_string(a.cols) +
                                  " (give odd sizes as a tuple of planes)");
        pic_.width = w;
        pic_.height = h;
        std::size_t offset = 0;
        for (int i = 0; i < layout_.planes; ++i) {
            const std::int32_t pw = layout_.plane_width(i, w), ph = layout_.plane_height(i, h);
            const bool whole_rows = pw == w && offset % static_cast<std::size_t>(w) == 0;
            const bool packed = a.stride == w;
            std::uint8_t *data = a.data + offset / w * static_cast<std::size_t>(a.stride) + offset % w;
            pic_.planes[i] = {data, whole_rows ? a.stride : pw, pw, ph, 0};
            spots_.push_back({i, offset, !whole_rows && !packed});
            offset += static_cast<std::size_t>(pw) * ph;
        }
        array_ = &a;
    }

    void move(const Spot &s, bool out) {
        const PlaneView &p = pic_.planes[s.plane];
        const std::size_t w = static_cast<std::size_t>(pic_.width);
        for (std::int32_t r = 0; r < p.height; ++r) {
            const std::size_t at = s.offset + static_cast<std::size_t>(r) * p.width;
            std::uint8_t *home = array_->data + at / w * static_cast<std::size_t>(array_->stride) + at % w;
            if (out)
                std::memcpy(p.row(r), home, p.width);
            else
                std::memcpy(home, p.row(r), p.width);
        }
    }

    const Layout &layout_;
    std::vector<std::unique_ptr<Plane2D>> buffers_;
    std::vector<Spot> spots_;
    PictureView pic_;
    const Plane2D *array_ = nullptr;
};

// ---- errors ---------------------------------------------------------------

[[noreturn]] void raise_filter_error(const FilterError &e) {
    py::object type = py::module_::import("kelvf._kelvf").attr("FilterError");
    py::object exc = type(e.what());
    exc.attr("filter") = e.filter->name;
    exc.attr("call") = e.call->name;
    exc.attr("status") = e.status;
    exc.attr("meaning") = e.call->meaning(e.status);
    PyErr_SetObject(type.ptr(), exc.ptr());
    throw py::error_already_set();
}

// ---- descriptors ----------------------------------------------------------

py::object param_value(const ParamDesc &p, double v) {
    if (p.type == ParamType::integer) return py::int_(static_cast<long long>(v));
    return py::float_(v);
}

py::dict param_dict(const ParamDesc &p) {
    py::dict d;
    d["key"] = p.key;
    d["type"] = p.type == ParamType::integer ? "int" : "float";
    d["min"] = param_value(p, p.min);
    d["max"] = param_value(p, p.max);
    d["default"] = param_value(p, p.default_value);
    d["help"] = p.help;
    d["explanation"] = p.explanation;
    d["restarts"] = p.at_create;
    return d;
}

py::dict filter_dict(const FilterDesc &f) {
    py::dict d;
    d["name"] = f.name;
    d["title"] = f.title;
    d["summary"] = f.summary;
    d["explanation"] = f.explanation;
    d["has_history"] = f.has_history;
    py::list params;
    for (const ParamDesc &p : f.params) params.append(param_dict(p));
    d["params"] = params;
    return d;
}

const FilterDesc &filter_named(const std::string &name) {
    const FilterDesc *f = find_filter(name);
    if (!f) throw py::value_error("unknown filter \"" + name + "\"; the filters are " + filter_names());
    return *f;
}

// ---- chains ---------------------------------------------------------------

// The chain-level options by the keywords Python gives them, the names and
// the checks the tool's options have.
ChainOptions chain_options(const std::string &range, bool scene_cuts, int sensitivity, bool lookahead,
                           std::optional<int> lookahead_frames) {
    ChainOptions o;
    if (!parse_range(range, o.range))
        throw py::value_error("range=\"" + range +
                              "\" is not a video range; it takes \"limited\", \"full\" or \"auto\"");
    o.scene_cuts = scene_cuts;
    o.scene_cut_sensitivity = sensitivity;
    o.lookahead = lookahead;
    if (lookahead_frames) {
        // A count without the look-ahead would be silently ignored.
        if (!lookahead)
            throw py::value_error("lookahead_frames=" + std::to_string(*lookahead_frames) +
                                  " reads ahead only with lookahead=True");
        // The host takes -1 for the window's length; Python says None.
        if (*lookahead_frames < 0)
            throw py::value_error(
                "the look-ahead of " + std::to_string(*lookahead_frames) + " pictures is out of range; it takes 0 to " +
                std::to_string(AntiflickerLookahead::kMaxLookahead) + " (or None for the window's length)");
        o.lookahead_frames = *lookahead_frames;
    }
    try {
        check_options(o);
    } catch (const Error &e) {
        throw py::value_error(e.what());
    }
    return o;
}

class PyChain {
public:
    PyChain(const std::string &text, const std::string &range, bool scene_cuts, int sensitivity, bool lookahead,
            std::optional<int> lookahead_frames, bool stats, bool edges)
        : range_(range), stats_(stats || edges), edges_(edges),
          chain_(parse(text, chain_options(range, scene_cuts, sensitivity, lookahead, lookahead_frames))) {
        statuses_.resize(chain_.size());
    }

    py::object filter(py::object frame, const std::string &format) {
        Frame f(frame, format_named(format));
        // One lock from the checks to the end of the filtering: a push from
        // another thread in between would be taken for this picture.
        auto lock = hold();
        if (chain_.latency() > 0)
            throw py::value_error("this chain looks ahead " + std::to_string(chain_.latency()) +
                                  " pictures (lookahead=True), so a picture comes out only after later ones "
                                  "went in: push() the pictures, pop() the finished ones and finish() at the "
                                  "end, or create the chain with lookahead=False to use filter()");
        if (!held_.empty())
            throw py::value_error(std::to_string(held_.size()) +
                                  (held_.size() == 1 ? " pushed picture is" : " pushed pictures are") +
                                  " not popped yet; pop() them before filter()");
        try {
            py::gil_scoped_release nogil;
            run(f);
        } catch (const FilterError &e) {
            raise_filter_error(e);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
        return frame;
    }

    // Filters frame `rounds` times over, from a fresh copy of source each
    // time, and answers the seconds spent in the chain alone: what the
    // same work costs without Python, for the benchmark.
    double native_seconds(py::object frame, py::buffer source, int rounds) {
        Frame f(frame, PixelFormat::i420);
        const py::buffer_info src = source.request();
        const std::size_t bytes = static_cast<std::size_t>(src.size);
        Plane2D whole(frame, "frame");
        if (src.itemsize != 1 || bytes != static_cast<std::size_t>(whole.rows * whole.cols) ||
            whole.stride != whole.cols)
            throw py::value_error("source must be a contiguous copy of a contiguous frame");
        double seconds = 0;
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(mutex_);
        for (int r = 0; r < rounds; ++r) {
            std::memcpy(whole.data, src.ptr, bytes);
            const auto t = std::chrono::steady_clock::now();
            run(f);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
        }
        return seconds;
    }

    void prepare(std::int32_t width, std::int32_t height) {
        auto lock = hold();
        try {
            chain_.prepare(width, height);
        } catch (const FilterError &e) {
            lock.unlock();
            raise_filter_error(e);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
    }

    void restart() {
        auto lock = hold();
        try {
            // With the look-ahead on, the held pictures are filtered now
            // and wait for pop().
            py::gil_scoped_release nogil;
            chain_.restart();
        } catch (const FilterError &e) {
            failed(lock, e);
        }
    }

    // Takes the next picture; it stays the chain's (unchanged by the
    // caller) until pop() hands it back.
    void push(py::object frame, const std::string &format) {
        auto h = std::make_unique<Held>();
        h->object = frame;
        h->frame = std::make_unique<Frame>(frame, format_named(format));
        auto lock = hold();
        for (const auto &other : held_)
            if (other->frame->overlaps(*h->frame))
                throw py::value_error("this picture's memory is a pushed picture's that is not popped yet; the "
                                      "chain writes it later: push each picture in memory of its own");
        h->frame->lend(h->scratch);
        const PictureView &pic = h->frame->view();
        if (stats_) h->before = measure_luma(pic.luma(), edges_);
        const std::int64_t index = frames_ + static_cast<std::int64_t>(held_.size());
        Held *raw = h.get();
        held_.push_back(std::move(h));
        try {
            py::gil_scoped_release nogil;
            chain_.push(pic, raw, index);
        } catch (const FilterError &e) {
            failed(lock, e);
        } catch (const Error &e) {
            // Refused before the chain took it.
            held_.pop_back();
            throw py::value_error(e.what());
        }
    }

    // The oldest pushed picture that is through the whole chain, or None.
    py::object pop() {
        auto lock = hold();
        Finished out;
        if (!chain_.pop(out)) return py::none();
        const auto at = std::find_if(held_.begin(), held_.end(), [&](const auto &h) { return h.get() == out.user; });
        // Every picture the chain holds came through push(), which filter()
        // refuses to share the chain with; anything else is a fault here.
        if (at == held_.end()) throw std::logic_error("kelvf: the chain finished a picture that was never pushed");
        std::unique_ptr<Held> h = std::move(*at);
        held_.erase(at);
        {
            py::gil_scoped_release nogil;
            h->frame->take_back();
            record(h->frame->view(), h->before, out.statuses, out.cut);
        }
        return h->object;
    }

    // The end of the stream: every held picture is filtered now, for pop();
    // the next push starts a new stream.
    void finish() {
        auto lock = hold();
        try {
            py::gil_scoped_release nogil;
            chain_.finish();
        } catch (const FilterError &e) {
            failed(lock, e);
        }
    }

    void set(std::size_t stage, const std::string &key, double value) {
        auto lock = hold();
        if (stage >= chain_.size())
            throw py::index_error("stage " + std::to_string(stage) + " of a chain of " + std::to_string(chain_.size()));
        const FilterDesc &d = *chain_.use(stage).desc;
        const int p = d.param_index(key);
        if (p < 0) throw py::value_error(std::string(d.name) + " has no parameter \"" + key + "\"");
        try {
            chain_.set(stage, static_cast<std::size_t>(p), value);
        } catch (const FilterError &e) {
            // A stage that looks ahead filtered its held pictures.
            failed(lock, e);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
    }

    std::string text() {
        auto lock = hold();
        return chain_.text();
    }
    const std::string &range() const { return range_; }
    bool scene_cuts() const { return chain_.options().scene_cuts; }
    int sensitivity() const { return chain_.options().scene_cut_sensitivity; }
    bool lookahead() const { return chain_.options().lookahead; }
    std::optional<int> lookahead_frames() const {
        const int n = chain_.options().lookahead_frames;
        if (!lookahead() || n == AntiflickerLookahead::kLookaheadAsWindow) return std::nullopt;
        return n;
    }
    int latency() {
        auto lock = hold();
        return chain_.latency();
    }
    std::size_t held() {
        auto lock = hold();
        return held_.size();
    }
    std::vector<std::int64_t> cuts() {
        auto lock = hold();
        return cuts_;
    }
    std::size_t size() const { return chain_.size(); }

    std::vector<std::string> names() {
        auto lock = hold();
        return filter_names_of();
    }

    py::list stages() {
        auto lock = hold();
        py::list out;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            const FilterUse &s = chain_.use(i);
            py::dict params;
            for (std::size_t k = 0; k < s.desc->params.size(); ++k)
                params[s.desc->params[k].key] = param_value(s.desc->params[k], s.values[k]);
            py::dict d;
            d["name"] = s.desc->name;
            d["params"] = params;
            out.append(d);
        }
        return out;
    }

    std::int64_t frame_count() {
        auto lock = hold();
        return frames_;
    }

    std::vector<std::int32_t> statuses() {
        auto lock = hold();
        return statuses_;
    }

    py::list stats() {
        auto lock = hold();
        if (!stats_) throw py::value_error("this chain keeps no statistics; create it with stats=True");
        py::list out;
        for (std::size_t i = 0; i < records_.size(); ++i) {
            const FrameRecord &r = records_[i];
            py::dict d;
            d["frame"] = i;
            d["before"] = measure_dict(r.before);
            d["after"] = measure_dict(r.after);
            d["statuses"] = r.statuses;
            d["cut"] = r.cut;
            out.append(d);
        }
        return out;
    }

    std::string stats_csv() {
        auto lock = hold();
        if (!stats_) throw py::value_error("this chain keeps no statistics; create it with stats=True");
        std::string s = stats_header(filter_names_of(), edges_) + "\n";
        for (std::size_t i = 0; i < records_.size(); ++i)
            s += stats_row(static_cast<std::int64_t>(i), records_[i], edges_) + "\n";
        return s;
    }

    std::string repr() {
        const ChainOptions &o = chain_.options();
        std::string s = "kelvf.Chain(" + std::string(py::repr(py::str(text()))) +
                        ", range=" + std::string(py::repr(py::str(range_))) +
                        ", scene_cuts=" + (o.scene_cuts ? "True" : "False") +
                        ", sensitivity=" + std::to_string(o.scene_cut_sensitivity) +
                        ", lookahead=" + (o.lookahead ? "True" : "False");
        if (lookahead_frames()) s += ", lookahead_frames=" + std::to_string(*lookahead_frames());
        return s + ")";
    }

private:
    // A pushed picture: the caller's object, kept alive until it is popped,
    // and what its record needs from before the chain.
    struct Held {
        py::object object;
        std::unique_ptr<Frame> frame;
        std::vector<std::uint8_t> scratch;  // its lent planes
        LumaMeasure before;
    };

    static Chain parse(const std::string &text, const ChainOptions &options) {
        try {
            return Chain(text, options);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
    }

    // After a FilterError the chain's held pictures are in no known state:
    // they are dropped (their arrays as far as the filters got), and the
    // next push starts a stream.
    [[noreturn]] void failed(std::unique_lock<std::mutex> &lock, const FilterError &e) {
        chain_.reset();
        held_.clear();
        lock.unlock();
        raise_filter_error(e);
    }

    // The chain's lock, waited for without the GIL: a thread filtering
    // with this chain holds the lock and wants the GIL back afterwards.
    std::unique_lock<std::mutex> hold() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            py::gil_scoped_release nogil;
            lock.lock();
        }
        return lock;
    }

    std::vector<std::string> filter_names_of() const {
        std::vector<std::string> v;
        for (std::size_t i = 0; i < chain_.size(); ++i) v.push_back(chain_.use(i).desc->name);
        return v;
    }

    py::dict measure_dict(const LumaMeasure &m) const {
        py::dict d;
        d["mean"] = m.mean;
        d["min"] = m.min;
        d["max"] = m.max;
        if (edges_) d["edge"] = m.edge;
        return d;
    }

    // Without the GIL, with the lock held.
    void run(Frame &f) {
        f.lend(scratch_);
        const PictureView &pic = f.view();
        LumaMeasure before;
        if (stats_) before = measure_luma(pic.luma(), edges_);
        bool cut = false;
        try {
            chain_.filter(pic, statuses_.data(), frames_, &cut);
        } catch (...) {
            f.take_back();
            throw;
        }
        f.take_back();
        record(pic, before, statuses_, cut);
    }

    // A picture through the chain. Without the GIL, with the lock held.
    void record(const PictureView &pic, const LumaMeasure &before, const std::vector<std::int32_t> &statuses,
                bool cut) {
        statuses_ = statuses;
        if (cut) cuts_.push_back(frames_);
        ++frames_;
        if (stats_) {
            FrameRecord r;
            r.before = before;
            r.after = measure_luma(pic.luma(), edges_);
            r.statuses = statuses;
            r.cut = cut;
            records_.push_back(std::move(r));
        }
    }

    std::mutex mutex_;
    std::string range_;
    bool stats_, edges_;
    // Before chain_, so that the pictures it holds outlive it.
    std::deque<std::unique_ptr<Held>> held_;
    Chain chain_;
    std::int64_t frames_ = 0;  // through the chain (filtered or popped)
    std::vector<std::int64_t> cuts_;
    std::vector<std::int32_t> statuses_;
    std::vector<FrameRecord> records_;
    std::vector<std::uint8_t> scratch_;
};

// The C++ chain of a kelvf.Chain, for its methods. Chain.__new__(Chain)
// alone makes a Python object whose C++ chain was never constructed (the
// memory pybind11 hands out for it holds no chain, not even its lock).
struct Live {
    PyChain *chain = nullptr;
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<Live> {
    PYBIND11_TYPE_CASTER(Live, const_name("Chain"));
    bool load(handle src, bool) {
        if (!isinstance<PyChain>(src)) return false;
        const value_and_holder v_h =
            reinterpret_cast<instance *>(src.ptr())->get_value_and_holder(get_type_info(typeid(PyChain)));
        if (!v_h.holder_constructed())
            throw type_error("this kelvf.Chain was made by Chain.__new__ and never initialised: create chains "
                             "as kelvf.Chain(text, ...)");
        value.chain = v_h.value_ptr<PyChain>();
        return true;
    }
};

}  // namespace pybind11::detail

namespace {

// A method of PyChain as a Python method that first checks the chain is one.
template <class R, class... A>
auto live(R (PyChain::*f)(A...)) {
    return [f](Live self, A... a) -> R { return (self.chain->*f)(std::forward<A>(a)...); };
}
template <class R, class... A>
auto live(R (PyChain::*f)(A...) const) {
    return [f](Live self, A... a) -> R { return (self.chain->*f)(std::forward<A>(a)...); };
}

}  // namespace

PYBIND11_MODULE(_kelvf, m) {
    m.doc() = "In-place filters for 8-bit YUV 4:2:0 video pictures held in numpy arrays.";
    m.attr("__version__") = KELVF_PACKAGE_VERSION;

    py::register_exception<FilterError>(m, "FilterError", PyExc_RuntimeError).doc() =
        "A library call of a filter failed. Attributes: filter (its name), call (the library entry point), "
        "status (the call's status) and meaning (what that status says).";

    m.def(
        "library_version",
        [] {
            char buf[KELVF_VERSION_BUFFER_SIZE] = {};
            KEL_VF_GetVersion(buf);
            return std::string(buf);
        },
        "The version text of the loaded kelvf library (23 characters).");

    m.def(
        "filters",
        [] {
            py::list out;
            for (const FilterDesc *f : kelvf_host::filters()) out.append(filter_dict(*f));
            return out;
        },
        "Every filter as a dict: name, title, summary, explanation, has_history and params, a list of dicts "
        "with key, type (\"int\" or \"float\"), min, max, default, help, explanation and restarts (a change "
        "makes the filter start afresh).");
    m.def(
        "filter_help", [](const std::string &name) { return kelvf_host::filter_help(filter_named(name)); },
        py::arg("name"), "The help text of one filter, as the kelvf tool prints it for --help NAME.");

    py::class_<PyChain>(m, "Chain", R"(A filter chain in the kelvf tool's syntax, run over the pictures of one stream.

Chain("antiflicker,defog=low=3:high=97,sharpen") runs the filters in
the order written, each with the parameters given and the defaults for the
rest; the empty text passes pictures unchanged. A bad chain raises ValueError
with the tool's message.

range is the video range of the pictures: "limited" (luma 16..235, what
almost all delivered video and PyAV's decoders give), "full" (0..255, the library's
bytes; OpenCV's cv2.COLOR_BGR2YUV_I420 gives limited range: black is 16,
white 235), or "auto" (the
stream's tag, as the tool reads Y4M's; numpy arrays carry none, so auto
works as limited, as players take untagged video).

The other keywords are the tool's chain options:
scene_cuts=True finds scene cuts in the pictures as they come in, and at
each anti-flicker and motion blur start afresh (the tool's --no-scene-cuts
is scene_cuts=False); sensitivity, 1 to 100 (default 90, the tool's
--scene-cuts SENS), finds more cuts the higher it is; lookahead=True lets
anti-flicker learn the brightness of each scene after a cut from its first
lookahead_frames pictures (None: its window; 0 to 100) before it filters
them. The tool looks ahead by default; a Chain does not, because a chain
that looks ahead holds pictures back, and filter() must give its picture
back filtered at once: with lookahead=True use push(), pop() and finish().
The look-ahead reads nothing at the start of a stream, so on a stream
without cuts filter() gives the tool's default bytes. Out-of-range values
raise ValueError.

stats=True keeps per-frame figures (luma mean, minimum and maximum before
and after, each filter's status); edges=True adds the mean edge strength
and implies stats.

cuts lists the frames (from 0) where a scene cut was found.

A chain keeps state from picture to picture: use one chain per stream.
Filtering releases the GIL, so threads with one chain each run in parallel;
threads sharing one chain take turns.)")
        .def(py::init<const std::string &, const std::string &, bool, int, bool, std::optional<int>, bool, bool>(),
             py::arg("text") = "", py::arg("range") = "limited", py::kw_only(), py::arg("scene_cuts") = true,
             // The tool looks ahead by default; here that would leave filter()
             // unusable on anti-flicker, which must hand back its picture done.
             py::arg("sensitivity") = SceneCutDetector::kDefaultSensitivity, py::arg("lookahead") = false,
             py::arg("lookahead_frames") = py::none(), py::arg("stats") = false, py::arg("edges") = false)
        .def("filter", live(&PyChain::filter), py::arg("frame"), py::arg("format") = "i420",
             R"(Filters one picture in place and returns it.

frame is a writable uint8 array of shape (h * 3 // 2, w) holding an I420
picture (Y, then U, then V; even h and w), as PyAV's
frame.to_ndarray(format="yuv420p") and OpenCV's cv2.COLOR_BGR2YUV_I420 give,
or a tuple (Y, U, V) of three 2-D planes, h x w and ceil(h/2) x ceil(w/2),
which also takes odd sizes.

format says how the picture is laid out: "i420" (the default), "yv12" (the
same with V before U: a (Y, V, U) tuple, or the V rows first in the single
array) or "nv12" (a luma plane and one of interleaved U and V: the single
array has the I420 shape, its last h / 2 rows U, V, U, V...; as planes a
tuple (Y, UV), UV of ceil(h/2) x 2 * ceil(w/2)). Every format gives the
bytes the I420 picture would. Views are filtered where they lie when their
columns are adjacent and their rows positive strides apart. Anything else
(another dtype or shape, read-only, negative, zero or non-unit strides)
raises TypeError or ValueError before a sample is written. A failing
library call raises FilterError.

A chain whose latency is not 0 (lookahead=True with anti-flicker in it)
refuses filter() with ValueError: use push() and pop().)")
        .def("push", live(&PyChain::push), py::arg("frame"), py::arg("format") = "i420",
             R"(Takes the next picture of the stream, as filter() takes it, and runs it
through the chain as far as it can go now.

The chain keeps the picture, and writes it later: leave its memory alone
until pop() hands it back. The chain holds a reference to the array, but
the memory must also stay the array's: do not resize it in place
(ndarray.resize(..., refcheck=False) moves it) or free what it views (a
closed mmap, say) before it is popped, or the chain writes memory that is no
longer the picture's. Pushing samples of a picture not yet popped raises
ValueError; views side by side in one array that share no sample are
separate pictures. Up to latency pictures are
held back; finish() at the end of the stream lets the rest through. A
failing library call raises FilterError, and the held pictures are dropped:
the next push starts a stream.)")
        .def("pop", live(&PyChain::pop),
             R"(The oldest pushed picture that is through the whole chain: the very object
given to push(), filtered; None when none is ready yet.

    for frame in frames:
        chain.push(frame)
        while (done := chain.pop()) is not None:
            write(done)
    chain.finish()
    while (done := chain.pop()) is not None:
        write(done))")
        .def("finish", live(&PyChain::finish),
             "The end of the stream: every held picture is filtered now and ready for pop(); the next push "
             "starts a new stream.")
        .def("prepare", live(&PyChain::prepare), py::arg("width"), py::arg("height"),
             "Creates every filter's state for pictures of this size now, so that a failure (FilterError) "
             "comes before the first picture.")
        .def("restart", live(&PyChain::restart),
             "The filters that carry pictures from one frame to the next start afresh at the next picture, "
             "as at the start of a stream (after a seek, say). Held pictures are filtered first and wait "
             "for pop().")
        .def("set", live(&PyChain::set), py::arg("stage"), py::arg("key"), py::arg("value"),
             "Sets parameter key of filter number stage (from 0) from the next picture on. A parameter whose "
             "descriptor says restarts makes that filter start afresh. ValueError for a value out of range.")
        .def_property_readonly("text", live(&PyChain::text), "The chain written out with every parameter's value.")
        .def_property_readonly("range", live(&PyChain::range), "The video range given at creation.")
        .def_property_readonly("scene_cuts", live(&PyChain::scene_cuts), "Whether scene cuts are looked for.")
        .def_property_readonly("sensitivity", live(&PyChain::sensitivity), "The scene-cut sensitivity, 1 to 100.")
        .def_property_readonly("lookahead", live(&PyChain::lookahead), "Whether anti-flicker looks ahead.")
        .def_property_readonly("lookahead_frames", live(&PyChain::lookahead_frames),
                               "The pictures anti-flicker reads ahead, None for its window's length (or "
                               "without the look-ahead).")
        .def_property_readonly("latency", live(&PyChain::latency),
                               "The pictures push() may hold back before the first comes out: 0 without a "
                               "look-ahead; filter() needs 0.")
        .def_property_readonly("held", live(&PyChain::held), "Pictures pushed and not yet popped.")
        .def_property_readonly("cuts", live(&PyChain::cuts),
                               "The frames (from 0, in the order filtered or popped) where a scene cut was "
                               "found, as the tool's --cuts lists them.")
        .def_property_readonly("filters", live(&PyChain::names), "The filters' names, in order.")
        .def_property_readonly("stages", live(&PyChain::stages),
                               "Each filter as a dict: name, and params (key to current value).")
        .def_property_readonly("frame_count", live(&PyChain::frame_count), "Pictures filtered (or popped) so far.")
        .def_property_readonly("statuses", live(&PyChain::statuses),
                               "Each filter's library status for the last picture (0: done; others in "
                               "kelvf.filter_help).")
        .def_property_readonly("stats", live(&PyChain::stats),
                               "One dict per picture filtered: frame, before and after (mean, min, max, and edge "
                               "with edges=True), statuses and cut (a scene cut was found there). Needs "
                               "stats=True.")
        .def("stats_csv", live(&PyChain::stats_csv),
             "The statistics as the kelvf tool writes them with --stats, header included. Needs stats=True.")
        .def("_native_seconds", live(&PyChain::native_seconds), py::arg("frame"), py::arg("source"), py::arg("rounds"),
             "For the benchmark: filters the contiguous frame rounds times, from a copy of source each time, "
             "in C++, and returns the seconds spent in the chain.")
        .def("__len__", live(&PyChain::size))
        .def("__repr__", live(&PyChain::repr));
}
