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
    if (p.takes_auto && is_auto(v)) return py::str("auto");
    if (p.type == ParamType::integer) return py::int_(static_cast<long long>(v));
    return py::float_(v);
}

py::dict param_dict(const ParamDesc &p) {
    py::dict d;
    d["key"] = p.key;
    d["type"] = p.type == ParamType::integer ? "int" : "float";
    d["min"] = param_value(p, p.min);
    d["max"] = param_value(p, p.max);
    d["default"] = p.takes_auto ? py::object(py::str("auto")) : param_value(p, p.default_value);
    d["auto"] = p.takes_auto;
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

// The chain-level options as Python keywords, from the host layer's
// table: a boolean is a bool, an integer an int, a choice the name of one
// of its values; an integer whose default is a named value is None by
// default and for that value (lookahead_frames=None: the window's length).
// The defaults are the host layer's, but the range: arrays carry no range
// tag, so Python names the range they are taken for.
ChainOptions python_defaults() {
    ChainOptions o;
    o.range = Range::limited;
    return o;
}

bool none_by_default(const OptionDesc &d) {
    return d.type == OptionType::integer && d.named(d.default_value) != nullptr;
}

// The option's value as Python gives it.
py::object option_value(const OptionDesc &d, const ChainOptions &o) {
    const int v = d.field.get(o);
    switch (d.type) {
    case OptionType::boolean: return py::bool_(v != 0);
    case OptionType::choice: return py::str(d.value_text(v));
    case OptionType::integer: break;
    }
    if (none_by_default(d)) {
        const OptionDesc *needs = d.only_with ? find_chain_option(d.only_with) : nullptr;
        if (d.named(v) || (needs && !needs->field.get(o))) return py::none();
    }
    return py::int_(v);
}

// What Python says a value can be: "0 to 100 (or None for the anti-flicker
// window's length)", "\"limited\", \"full\" or \"auto\"".
std::string python_values(const OptionDesc &d) {
    if (d.type == OptionType::boolean) return "True or False";
    std::string s;
    if (d.type == OptionType::choice) {
        for (std::size_t i = 0; i < d.values.size(); ++i)
            s += (i == 0 ? "" : i + 1 == d.values.size() ? " or " : ", ") + std::string("\"") + d.values[i].name + "\"";
        return s;
    }
    s = std::to_string(d.min) + " to " + std::to_string(d.max);
    if (none_by_default(d)) s += std::string(" (or None for ") + d.named(d.default_value)->help + ")";
    return s;
}

// Sets option d of o from a keyword's value; ValueError or TypeError naming
// the keyword as given.
void set_option(const OptionDesc &d, const std::string &keyword, const py::handle &value, ChainOptions &o) {
    const std::string shown = keyword + "=" + std::string(py::repr(value));
    if (d.type == OptionType::boolean) {
        if (!py::isinstance<py::bool_>(value)) throw py::type_error(shown + " is not True or False");
        d.field.set(o, value.cast<bool>());
        return;
    }
    if (d.type == OptionType::choice) {
        const OptionValue *n = py::isinstance<py::str>(value) ? d.named(value.cast<std::string>()) : nullptr;
        if (!n) throw py::value_error(shown + " is not a " + d.title + "; it takes " + python_values(d));
        d.field.set(o, n->value);
        return;
    }
    if (value.is_none() && none_by_default(d)) {
        d.field.set(o, d.default_value);
        return;
    }
    if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value))
        throw py::type_error(shown + " is not a whole number");
    const long long v = value.cast<long long>();
    if (v < d.min || v > d.max)
        throw py::value_error("the " + std::string(d.title) + " " + std::to_string(v) + " is out of range; it takes " +
                              python_values(d));
    d.field.set(o, static_cast<int>(v));
}

// The chain's options from Chain()'s keywords; the others (stats, edges)
// are left in kw.
ChainOptions chain_options(py::dict &kw) {
    ChainOptions o = python_defaults();
    std::vector<const OptionDesc *> given_numbers;
    for (const OptionDesc &d : chain_option_descs()) {
        std::vector<std::string> names = {d.key};
        if (d.python_alias) names.push_back(d.python_alias);
        const char *given = nullptr;
        for (const std::string &name : names) {
            if (!kw.contains(name)) continue;
            if (given)
                throw py::type_error(std::string(given) + " and " + name + " are one keyword; give " + d.key +
                                     " alone");
            given = name == d.key ? d.key : d.python_alias;
            const py::object value = kw[name.c_str()];
            set_option(d, name, value, o);
            if (none_by_default(d) && !value.is_none()) given_numbers.push_back(&d);
            PyDict_DelItemString(kw.ptr(), name.c_str());
        }
    }
    // A number for an option that does nothing without its switch would be
    // silently ignored.
    for (const OptionDesc *d : given_numbers) {
        const OptionDesc *needs = d->only_with ? find_chain_option(d->only_with) : nullptr;
        if (needs && !needs->field.get(o))
            throw py::value_error(std::string(d->key) + "=" + std::to_string(d->field.get(o)) +
                                  " does nothing without " + needs->key + "=True");
    }
    try {
        check_options(o);
    } catch (const Error &e) {
        throw py::value_error(e.what());
    }
    return o;
}

// The keywords in the class's docstring, one paragraph each.
std::string options_doc() {
    const ChainOptions defaults = python_defaults();
    std::string s;
    for (const OptionDesc &d : chain_option_descs()) {
        const py::object v = option_value(d, defaults);
        std::string p =
            std::string(d.key) + "=" + std::string(py::repr(v)) + ": " + d.help + "; " + python_values(d) + ".";
        for (const OptionValue &n : d.values)
            if (d.type == OptionType::choice) p += std::string(" \"") + n.name + "\": " + n.help + ".";
        if (d.python_alias) p += std::string(" Also written ") + d.python_alias + "=.";
        s += wrap(p, "") + "\n";
    }
    return s;
}

class PyChain {
public:
    PyChain(const std::string &text, const ChainOptions &options, bool stats, bool edges)
        : stats_(stats || edges), edges_(edges), chain_(parse(text, options)) {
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

    void set(std::size_t stage, const std::string &key, const py::object &given) {
        // "auto" for a parameter the filter can set itself; otherwise a number.
        double value = kAuto;
        if (!py::isinstance<py::str>(given) || given.cast<std::string>() != "auto") {
            if (py::isinstance<py::str>(given))
                throw py::value_error("\"" + given.cast<std::string>() + "\" is not a value; " + key +
                                      " takes a number (or \"auto\" where the filter can choose it)");
            value = given.cast<double>();
        }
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
    py::object option(const OptionDesc &d) const { return option_value(d, chain_.options()); }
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
        std::string s = "kelvf.Chain(" + std::string(py::repr(py::str(text())));
        for (const OptionDesc &d : chain_option_descs()) {
            const py::object v = option(d);
            if (!v.is_none()) s += ", " + std::string(d.key) + "=" + std::string(py::repr(v));
        }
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

    // The class's docstring lives as long as the module; the keywords in it
    // come from the table of options.
    static const std::string chain_doc =
        std::string(R"(A filter chain in the kelvf tool's syntax, run over the pictures of one stream.

Chain("antiflicker,defog=low=3:high=97,sharpen") runs the filters in
the order written, each with the parameters given and the defaults for the
rest; the empty text passes pictures unchanged. A bad chain raises ValueError
with the tool's message.

The chain options are the tool's (each keyword is the tool's option of the
same name, with '-' for '_', or its --no- flag), read back as properties of
the same name (kelvf.chain_options() lists them); a value out of range
raises ValueError:

)") + options_doc() +
        R"(range is also the second argument. Arrays carry no range tag, so "auto"
works as "limited", as players take untagged video, and "limited" is the
default: almost all delivered video, PyAV's decoders and OpenCV's
cv2.COLOR_BGR2YUV_I420 are limited range (black 16, white 235); "full" gives
the library's own bytes. The tool looks ahead by default; a Chain does not,
because a chain that looks ahead holds pictures back, and filter() must give
its picture back filtered at once: with lookahead=True use push(), pop() and
finish(). The look-ahead also restarts anti-flicker at a change of light
that holds; it reads nothing at the start of a stream, so on a stream
without cuts or such changes filter() gives the tool's default bytes.

stats=True keeps per-frame figures (luma mean, minimum and maximum before
and after, each filter's status); edges=True adds the mean edge strength
and implies stats.

cuts lists the frames (from 0) where a scene cut was found.

A chain keeps state from picture to picture: use one chain per stream.
Filtering releases the GIL, so threads with one chain each run in parallel;
threads sharing one chain take turns (filter() refuses while a picture
pushed by another is held).)";
    py::class_<PyChain> chain(m, "Chain", chain_doc.c_str());
    chain
        .def(py::init([](const std::string &text, py::object range, py::kwargs kw) {
                 py::dict rest(kw);
                 rest["range"] = range;
                 const ChainOptions options = chain_options(rest);
                 bool flags[2] = {false, false};
                 const char *names[2] = {"stats", "edges"};
                 for (int i = 0; i < 2; ++i)
                     if (rest.contains(names[i])) {
                         flags[i] = rest[names[i]].cast<bool>();
                         PyDict_DelItemString(rest.ptr(), names[i]);
                     }
                 for (auto item : rest)
                     throw py::type_error("Chain() got an unexpected keyword argument '" +
                                          std::string(py::str(item.first)) + "'");
                 return std::make_unique<PyChain>(text, options, flags[0], flags[1]);
             }),
             py::arg("text") = "", py::arg("range") = "limited")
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
refuses filter() with ValueError: use push() and pop(). So does a chain
holding pushed pictures not popped yet (pushed by another thread, say),
before a sample is written.)")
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
             "Sets parameter key of filter number stage (from 0) from the next picture on: a number, or "
             "\"auto\" for a parameter the filter can choose itself (sharpen's strength, its default). A "
             "parameter whose descriptor says restarts makes that filter start afresh. ValueError for a value "
             "out of range.")
        .def_property_readonly("text", live(&PyChain::text), "The chain written out with every parameter's value.")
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
    for (const OptionDesc &d : chain_option_descs()) {
        const OptionDesc *row = &d;
        const auto get = [row](Live self) { return self.chain->option(*row); };
        const std::string doc = std::string(d.help) + "; " + python_values(d) + ".";
        chain.def_property_readonly(d.key, get, doc.c_str());
        if (d.python_alias)
            chain.def_property_readonly(d.python_alias, get, (std::string("The same as ") + d.key + ".").c_str());
    }
    m.def(
        "chain_options",
        [] {
            const ChainOptions defaults = python_defaults();
            py::list out;
            for (const OptionDesc &d : chain_option_descs()) {
                py::dict o;
                o["key"] = d.key;
                o["type"] = d.type == OptionType::boolean ? "bool" : d.type == OptionType::integer ? "int" : "str";
                o["default"] = option_value(d, defaults);
                o["values"] = python_values(d);
                if (d.type == OptionType::integer) {
                    o["min"] = d.min;
                    o["max"] = d.max;
                }
                o["help"] = d.help;
                o["alias"] = d.python_alias ? py::object(py::str(d.python_alias)) : py::object(py::none());
                out.append(o);
            }
            return out;
        },
        "Every chain option as a dict: key (the keyword of Chain()), type (\"bool\", \"int\" or \"str\"), "
        "default, values (what it takes, in words; an int's min and max too), help and alias (an older keyword that "
        "still works, or None).");
}
