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

#include <chrono>
#include <cstring>
#include <mutex>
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
        if (view_.readonly) throw py::value_error(what + " is read-only; the filters write in place");
        if (view_.ndim != 2)
            throw py::value_error(what + " must be 2-D (rows, columns), not " + std::to_string(view_.ndim) + "-D");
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

    // Bytes from the first sample to one past the last.
    const std::uint8_t *end() const { return data + (rows - 1) * stride + cols; }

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
    const char *name;
    int planes;
    const char *plane_names[3];
    // The luma height of a picture that a single array of this many rows
    // holds, or -1.
    std::int32_t packed_height(std::int32_t rows) const { return rows % 3 ? -1 : rows / 3 * 2; }
    // (columns, rows) of plane i for a luma of w x h.
    std::int32_t plane_width(int i, std::int32_t w) const { return i ? chroma_size(w) : w; }
    std::int32_t plane_height(int i, std::int32_t h) const { return i ? chroma_size(h) : h; }
};

const Layout &layout_of(PixelFormat f) {
    static const Layout i420{"I420", 3, {"Y", "U", "V"}};
    // The other formats are not taken from Python yet.
    switch (f) {
    case PixelFormat::i420:
    case PixelFormat::yv12:
    case PixelFormat::nv12: break;
    }
    return i420;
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
                if (buffers_[i]->data < buffers_[j]->end() && buffers_[j]->data < buffers_[i]->end())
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

const char *const kRanges[] = {"limited", "full", "auto"};

std::string checked_range(const std::string &range) {
    for (const char *r : kRanges)
        if (range == r) return range;
    throw py::value_error("range=\"" + range + "\" is not a video range; it takes \"limited\", \"full\" or \"auto\"");
}

class PyChain {
public:
    PyChain(const std::string &text, const std::string &range, bool stats, bool edges)
        : range_(checked_range(range)), stats_(stats || edges), edges_(edges), chain_(parse(text)) {
        statuses_.resize(chain_.size());
    }

    py::object filter(py::object frame) {
        Frame f(frame, PixelFormat::i420);
        try {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(mutex_);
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
        }
    }

    void restart() {
        auto lock = hold();
        chain_.restart();
    }

    void set(std::size_t stage, const std::string &key, double value) {
        auto lock = hold();
        if (stage >= chain_.size())
            throw py::index_error("stage " + std::to_string(stage) + " of a chain of " + std::to_string(chain_.size()));
        const FilterDesc &d = *chain_.spec(stage).desc;
        const int p = d.param_index(key);
        if (p < 0) throw py::value_error(std::string(d.name) + " has no parameter \"" + key + "\"");
        try {
            chain_.set(stage, static_cast<std::size_t>(p), value);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
    }

    std::string text() {
        auto lock = hold();
        return chain_.text();
    }
    const std::string &range() const { return range_; }
    std::size_t size() const { return chain_.size(); }

    std::vector<std::string> names() {
        auto lock = hold();
        return filter_names_of();
    }

    py::list stages() {
        auto lock = hold();
        py::list out;
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            const FilterSpec &s = chain_.spec(i);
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
        return "kelvf.Chain(" + std::string(py::repr(py::str(text()))) +
               ", range=" + std::string(py::repr(py::str(range_))) + ")";
    }

private:
    static Chain parse(const std::string &text) {
        try {
            return Chain(text);
        } catch (const Error &e) {
            throw py::value_error(e.what());
        }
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
        for (std::size_t i = 0; i < chain_.size(); ++i) v.push_back(chain_.spec(i).desc->name);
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
        FrameRecord r;
        if (stats_) r.before = measure_luma(pic.luma(), edges_);
        try {
            chain_.filter(pic, statuses_.data(), frames_);
        } catch (...) {
            f.take_back();
            throw;
        }
        f.take_back();
        ++frames_;
        if (stats_) {
            r.after = measure_luma(pic.luma(), edges_);
            r.statuses = statuses_;
            records_.push_back(std::move(r));
        }
    }

    std::mutex mutex_;
    std::string range_;
    bool stats_, edges_;
    Chain chain_;
    std::int64_t frames_ = 0;
    std::vector<std::int32_t> statuses_;
    std::vector<FrameRecord> records_;
    std::vector<std::uint8_t> scratch_;
};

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

Chain("antiflicker=window=10,defog,sharpen=strength=0.25") runs the filters in
the order written, each with the parameters given and the defaults for the
rest; the empty text passes pictures unchanged. A bad chain raises ValueError
with the tool's message.

range is the video range of the pictures: "limited" (luma 16..235, what
almost all delivered video and PyAV's decoders give), "full" (0..255; note
that OpenCV's cv2.COLOR_BGR2YUV_I420 gives full range), or "auto" (read
from the stream; numpy arrays carry no tag, so limited).

stats=True keeps per-frame figures (luma mean, minimum and maximum before
and after, each filter's status); edges=True adds the mean edge strength
and implies stats.

A chain keeps state from picture to picture: use one chain per stream.
Filtering releases the GIL, so threads with one chain each run in parallel;
threads sharing one chain take turns.)")
        .def(py::init<const std::string &, const std::string &, bool, bool>(), py::arg("text") = "",
             py::arg("range") = "limited", py::kw_only(), py::arg("stats") = false, py::arg("edges") = false)
        .def("filter", &PyChain::filter, py::arg("frame"),
             R"(Filters one picture in place and returns it.

frame is a writable uint8 array of shape (h * 3 // 2, w) holding an I420
picture (Y, then U, then V; even h and w), as PyAV's
frame.to_ndarray(format="yuv420p") and OpenCV's cv2.COLOR_BGR2YUV_I420 give,
or a tuple (Y, U, V) of three 2-D planes, h x w and ceil(h/2) x ceil(w/2),
which also takes odd sizes. Views are filtered where they lie when their
columns are adjacent and their rows positive strides apart. Anything else
(another dtype or shape, read-only, negative, zero or non-unit strides)
raises TypeError or ValueError before a sample is written. A failing
library call raises FilterError.)")
        .def("prepare", &PyChain::prepare, py::arg("width"), py::arg("height"),
             "Creates every filter's state for pictures of this size now, so that a failure (FilterError) "
             "comes before the first picture.")
        .def("restart", &PyChain::restart,
             "The filters that carry pictures from one frame to the next start afresh at the next picture, "
             "as at the start of a stream (after a seek, say).")
        .def("set", &PyChain::set, py::arg("stage"), py::arg("key"), py::arg("value"),
             "Sets parameter key of filter number stage (from 0) from the next picture on. A parameter whose "
             "descriptor says restarts makes that filter start afresh. ValueError for a value out of range.")
        .def_property_readonly("text", &PyChain::text, "The chain written out with every parameter's value.")
        .def_property_readonly("range", &PyChain::range, "The video range given at creation.")
        .def_property_readonly("filters", &PyChain::names, "The filters' names, in order.")
        .def_property_readonly("stages", &PyChain::stages,
                               "Each filter as a dict: name, and params (key to current value).")
        .def_property_readonly("frame_count", &PyChain::frame_count, "Pictures filtered so far.")
        .def_property_readonly("statuses", &PyChain::statuses,
                               "Each filter's library status for the last picture (0: done; others in "
                               "kelvf.filter_help).")
        .def_property_readonly("stats", &PyChain::stats,
                               "One dict per picture filtered: frame, before and after (mean, min, max, and edge "
                               "with edges=True) and statuses. Needs stats=True.")
        .def("stats_csv", &PyChain::stats_csv,
             "The statistics as the kelvf tool writes them with --stats, header included. Needs stats=True.")
        .def("_native_seconds", &PyChain::native_seconds, py::arg("frame"), py::arg("source"), py::arg("rounds"),
             "For the benchmark: filters the contiguous frame rounds times, from a copy of source each time, "
             "in C++, and returns the seconds spent in the chain.")
        .def("__len__", &PyChain::size)
        .def("__repr__", &PyChain::repr);
}
