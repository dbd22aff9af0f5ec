// SPDX-License-Identifier: BSD-2-Clause
#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/stat.h>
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
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".kelvf-%08x", static_cast<unsigned>(rd()));
        const std::string temp = folder_of(target) + "/." + base_of(target) + suffix;
        // 0666 less the umask, like a file made in place; an existing file
        // keeps its permissions.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && exists && (errno == EACCES || errno == EPERM || errno == EROFS) &&
            access(target.c_str(), W_OK) == 0) {
            // A writable file in a folder that takes no new file: written in
            // place, as nothing else can be.
            fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) throw Error("cannot open " + path + ": " + reason());
            return std::make_unique<Output>(fd, path, true);
        }
        if (fd < 0) throw Error("cannot create " + path + ": " + reason());
        if (exists) (void)fchmod(fd, st.st_mode & 07777);
        auto out = std::make_unique<Output>(fd, path, true);
        out->temp_ = temp;
        out->target_ = target;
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
    if (owns_) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void Output::write_fd(const std::uint8_t *src, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd_, src, n);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failed_ = true;
            throw Error("cannot write " + name_ + ": " + reason());
        }
        if (put == 0) {
            failed_ = true;
            throw Error("cannot write " + name_ + ": no progress");
        }
        src += put;
        n -= static_cast<std::size_t>(put);
        written_ += static_cast<std::uint64_t>(put);
    }
}

void Output::flush() {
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
        flush();
        if (n >= buf_.size()) {
            write_fd(in, n);
            return;
        }
    }
    std::memcpy(buf_.data() + used_, in, n);
    used_ += n;
}

void Output::close() {
    if (closed_) return;
    std::string error;
    try {
        if (!failed_) flush();
    } catch (const Error &e) {
        error = e.what();
    }
    // What a failed write left of a unit is cut off, so that the file ends
    // at its last whole frame.
    if (failed_ && !temp_.empty() && ftruncate(fd_, static_cast<off_t>(whole_)) != 0 && error.empty())
        error = "cannot write " + name_ + ": " + reason();
    closed_ = true;
    if (owns_ && ::close(fd_) != 0 && error.empty()) error = "cannot write " + name_ + ": " + reason();
    if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        if (error.empty()) error = "cannot write " + name_ + ": " + reason();
        ::unlink(temp_.c_str());
    }
    if (!error.empty()) throw Error(error);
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
