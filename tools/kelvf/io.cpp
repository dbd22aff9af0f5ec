// SPDX-License-Identifier: BSD-2-Clause
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/magic.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace kelvf_tool {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

std::string reason() { return std::strerror(errno); }

}  // namespace

std::unique_ptr<Input> Input::open(const std::string &path) {
    if (path == "-") return std::make_unique<Input>(STDIN_FILENO, "standard input", false);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("cannot open " + path + ": " + reason());
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw Error("cannot read " + path + ": it is a directory");
    }
    return std::make_unique<Input>(fd, path, true);
}

Input::Input(int fd, std::string name, bool owns_fd)
    : fd_(fd), owns_(owns_fd), name_(std::move(name)), buf_(kBufferSize) {}

Input::~Input() {
    if (owns_) ::close(fd_);
}

std::size_t Input::read_fd(std::uint8_t *dst, std::size_t n) {
    if (eof_) return 0;
    for (;;) {
        if (abort_ || signal_) {
            // Wait in short slices so that a pipe which never delivers
            // cannot keep the reader from noticing that the run is over.
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, 100);
            if ((abort_ && abort_->load()) || (signal_ && signal_->load())) throw Aborted();
            if (r == 0) continue;
            if (r < 0 && errno == EINTR) continue;
        }
        ssize_t got = ::read(fd_, dst, n);
        if (got > 0) return static_cast<std::size_t>(got);
        if (got == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        throw Error("cannot read " + name_ + ": " + reason());
    }
}

std::size_t Input::fill() {
    pos_ = 0;
    end_ = read_fd(buf_.data(), buf_.size());
    return end_;
}

std::size_t Input::read(void *dst, std::size_t n) {
    auto *out = static_cast<std::uint8_t *>(dst);
    std::size_t done = 0;
    while (done < n) {
        if (pos_ < end_) {
            std::size_t take = std::min(n - done, end_ - pos_);
            std::memcpy(out + done, buf_.data() + pos_, take);
            pos_ += take;
            done += take;
        } else if (n - done >= buf_.size()) {
            // Whole pictures bypass the buffer.
            std::size_t got = read_fd(out + done, n - done);
            if (got == 0) break;
            done += got;
        } else if (fill() == 0) {
            break;
        }
    }
    return done;
}

std::size_t Input::peek(void *dst, std::size_t n) {
    n = std::min(n, buf_.size());
    if (end_ - pos_ < n) {
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < n) {
            const std::size_t got = read_fd(buf_.data() + end_, buf_.size() - end_);
            if (got == 0) break;
            end_ += got;
        }
    }
    n = std::min(n, end_ - pos_);
    std::memcpy(dst, buf_.data() + pos_, n);
    return n;
}

namespace {

// The file a name reaches: the target of a symbolic link, the name itself
// when nothing is there yet.
std::string resolved(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string r = real;
    std::free(real);
    return r;
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// The outputs a signal that ends the process at once must tidy: fixed
// entries with everything the handler needs copied in beforehand, so that
// it allocates nothing and takes no lock. An entry is a temporary file to
// remove, or a file written in place with the end of its last whole unit.
struct Tidy {
    enum : int { free, filling, temporary, in_place };
    std::atomic<int> state{free};
    char path[PATH_MAX];
    int fd = -1;
    std::atomic<std::int64_t> whole{-1};  // where to cut a file in place, or -1
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "a signal handler reads the entries");
// More than any run opens (the video, the statistics, a plot, a preview,
// a cut list, the demo's files).
Tidy g_tidy[16];

int tidy_add(const std::string &name, int kind, const std::string &path, int fd) {
    if (path.size() >= PATH_MAX) throw Error("cannot create " + name + ": the name is too long");
    for (int i = 0; i < static_cast<int>(std::size(g_tidy)); ++i) {
        int expected = Tidy::free;
        if (!g_tidy[i].state.compare_exchange_strong(expected, Tidy::filling)) continue;
        std::memcpy(g_tidy[i].path, path.c_str(), path.size() + 1);
        g_tidy[i].fd = fd;
        g_tidy[i].whole.store(-1);
        g_tidy[i].state.store(kind);
        return i;
    }
    throw Error("cannot create " + name + ": too many outputs at once");
}

void tidy_drop(int &i) {
    if (i >= 0) g_tidy[i].state.store(Tidy::free);
    i = -1;
}

// "/proc" or "/sys" for a file of those, else null: they look like regular
// files, but each is the kernel's view of something.
const char *kernel_file_system(const std::string &path) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0) return nullptr;
    if (fs.f_type == PROC_SUPER_MAGIC) return "/proc";
    if (fs.f_type == SYSFS_MAGIC) return "/sys";
    return nullptr;
}

}  // namespace

void remove_temporary_files() noexcept {
    for (Tidy &t : g_tidy) {
        const int state = t.state.load();
        if (state == Tidy::temporary) {
            ::unlink(t.path);
        } else if (state == Tidy::in_place) {
            const std::int64_t whole = t.whole.load();
            if (whole >= 0 && ftruncate(t.fd, static_cast<off_t>(whole)) != 0) {}
        }
    }
}

std::unique_ptr<Output> Output::open(const std::string &path) {
    if (path == "-") return std::make_unique<Output>(STDOUT_FILENO, "standard output", false);
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) throw Error("cannot create " + path + ": it is a directory");
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO, a device or a socket: nothing can be renamed into place.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw Error("cannot open " + path + ": " + reason());
        return std::make_unique<Output>(fd, path, true);
    }
    const std::string target = resolved(path);
    const std::string folder = folder_of(target);
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".kelvf-%08x", static_cast<unsigned>(rd()));
        const std::string temp = folder + "/." + base_of(target) + suffix;
        // 0666 less the umask, like a file made in place; an existing file
        // keeps its permissions.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && exists) {
            // A file in a folder that takes no new file: written in place
            // when it can be, as nothing else can be. It is not truncated
            // here: a run refused before its first frame leaves it as it was.
            const std::string folder_reason = reason();
            if (const char *fs = kernel_file_system(target))
                throw Error("cannot write " + path + ": it is a file of the kernel's " + fs +
                            " file system, which no video can go to");
            fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                throw Error("cannot write " + path + ": the file cannot be opened for writing (" + reason() +
                            ") and its folder " + folder + " takes no new file (" + folder_reason + ")");
            auto out = std::make_unique<Output>(fd, path, true);
            out->regular_ = out->hold_ = true;
            out->cleanup_ = tidy_add(path, Tidy::in_place, target, fd);
            return out;
        }
        if (fd < 0) throw Error("cannot create " + path + ": " + reason());
        if (exists) (void)fchmod(fd, st.st_mode & 07777);
        auto out = std::make_unique<Output>(fd, path, true);
        out->temp_ = temp;
        out->target_ = target;
        out->regular_ = true;
        try {
            out->cleanup_ = tidy_add(path, Tidy::temporary, temp, fd);
        } catch (...) {
            out->discard();
            throw;
        }
        return out;
    }
    throw Error("cannot create " + path + ": no free temporary name beside it");
}

Output::Output(int fd, std::string name, bool owns_fd)
    : fd_(fd), owns_(owns_fd), name_(std::move(name)), buf_(kBufferSize) {}

Output::~Output() { discard(); }

void Output::discard() noexcept {
    if (closed_) return;
    closed_ = true;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    // Dropped after the unlink (a handler in between unlinks a name that
    // is gone) and before the close (the descriptor's number is reused).
    tidy_drop(cleanup_);
    if (owns_) ::close(fd_);
}

void Output::fail(const std::string &why) {
    if (!failed_) reason_ = why;
    failed_ = true;
    throw Error("cannot write " + name_ + ": " + why);
}

// A file written in place loses its old bytes only now that a whole unit
// (or the whole of an output that marks none) is ready to replace them.
void Output::start_in_place() {
    hold_ = false;
    if (ftruncate(fd_, 0) != 0) fail(reason());
    if (cleanup_ >= 0) g_tidy[cleanup_].whole.store(0);
}

void Output::commit() {
    while (!marks_.empty() && marks_.front().first <= written_) {
        whole_ = marks_.front().first;
        units_ += marks_.front().second;
        marks_.pop_front();
        if (cleanup_ >= 0 && temp_.empty()) g_tidy[cleanup_].whole.store(static_cast<std::int64_t>(whole_));
    }
}

void Output::write_fd(const std::uint8_t *src, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd_, src, n);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            fail(reason());
        }
        if (put == 0) fail("no progress");
        src += put;
        n -= static_cast<std::size_t>(put);
        written_ += static_cast<std::uint64_t>(put);
        commit();
    }
}

void Output::mark_whole(std::int64_t units) {
    marks_.emplace_back(written_ + used_, units);
    if (hold_) start_in_place();
    commit();
}

void Output::flush() {
    if (hold_ || used_ == 0) return;
    std::size_t n = used_;
    used_ = 0;
    write_fd(buf_.data(), n);
}

std::int64_t Output::seek(std::int64_t offset, int whence) {
    flush();
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

std::int64_t Output::size() {
    flush();
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void Output::write(const void *src, std::size_t n) {
    const auto *in = static_cast<const std::uint8_t *>(src);
    if (used_ + n > buf_.size()) {
        if (hold_) {
            // Nothing reaches a file in place before its first whole unit,
            // however large.
            buf_.resize(std::max(used_ + n, 2 * buf_.size()));
        } else {
            flush();
            if (n >= buf_.size()) {
                write_fd(in, n);
                return;
            }
        }
    }
    std::memcpy(buf_.data() + used_, in, n);
    used_ += n;
}

std::string Output::failure(const std::string &outcome) const {
    std::string s = "cannot write " + name_;
    if (frames_) s += " at frame " + std::to_string(units_);
    s += ": " + reason_;
    if (!outcome.empty()) s += "; " + outcome;
    return s;
}

std::string Output::settle() {
    closed_ = true;
    // A file in place leaves the handler's list before its descriptor is
    // closed (the number is reused); a temporary file after it is renamed
    // or removed (a handler in between finds the name gone).
    if (temp_.empty()) tidy_drop(cleanup_);
    std::string why;
    if (owns_ && ::close(fd_) != 0) why = reason();
    if (!temp_.empty()) {
        if (why.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) why = reason();
        if (!why.empty()) ::unlink(temp_.c_str());
        tidy_drop(cleanup_);
    }
    return why;
}

void Output::close() {
    if (closed_) return;
    try {
        if (!failed_) {
            if (hold_) start_in_place();
            flush();
        }
    } catch (const Error &) {
        // reason_ has it; the file is settled below.
    }
    if (!failed_) {
        const std::string why = settle();
        if (why.empty()) return;
        // The system refused the file at the end: the old one stays.
        failed_ = true;
        reason_ = why;
        throw Error(failure(temp_.empty() ? "" : "it is left as it was"));
    }
    // A failed write: a regular file keeps its whole units, or is left as
    // it was when it has none; what a unit's failed write left is cut off.
    std::string outcome;
    if (regular_ && units_ > 0 && ftruncate(fd_, static_cast<off_t>(whole_)) == 0) {
        outcome = units_ == 1 ? "it keeps frame 0" : "it keeps frames 0 to " + std::to_string(units_ - 1);
        if (!settle().empty()) outcome = temp_.empty() ? "" : "it is left as it was";
    } else {
        if (!temp_.empty() || (regular_ && hold_)) {
            outcome = "it is left as it was";
        } else if (regular_) {
            // In place, and its first unit was started: the old bytes are gone.
            outcome = ftruncate(fd_, 0) == 0 ? "it is left empty" : "it holds a part of frame 0";
        }
        discard();
    }
    throw Error(failure(outcome));
}

bool parse_decimal(const std::string &s, std::int64_t limit, std::int64_t &out) {
    if (s.empty() || s.size() > 12) return false;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > limit) return false;
    out = v;
    return true;
}

namespace {

struct FileKey {
    bool found = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool device = false;
    std::string name;  // where a file not made yet will be
};

FileKey key_of(const std::string &path) {
    FileKey k;
    struct stat st;
    const bool ok = path == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0;
    if (ok) {
        k.found = true;
        k.dev = st.st_dev;
        k.ino = st.st_ino;
        k.device = S_ISCHR(st.st_mode);
    } else if (path != "-") {
        k.name = resolved(folder_of(path)) + "/" + base_of(path);
    }
    return k;
}

}  // namespace

bool same_output(const std::string &a, const std::string &b) {
    if (a == b) return a == "-" || !key_of(a).device;
    const FileKey x = key_of(a), y = key_of(b);
    if (x.found != y.found) return false;
    if (!x.found) return !x.name.empty() && x.name == y.name;
    return x.dev == y.dev && x.ino == y.ino && !x.device;
}

bool same_regular_file(int fd, const std::string &path) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || !S_ISREG(a.st_mode)) return false;
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &b) != 0) return false;
    } else if (stat(path.c_str(), &b) != 0) {
        return false;
    }
    return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace kelvf_tool
