#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
        if (abort_) {
            // Wait in short slices so that a pipe which never delivers
            // cannot keep the reader from noticing that the run is over.
            pollfd p{fd_, POLLIN, 0};
            int r = poll(&p, 1, 100);
            if (abort_->load()) throw Aborted();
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

std::unique_ptr<Output> Output::open(const std::string &path) {
    if (path == "-") return std::make_unique<Output>(STDOUT_FILENO, "standard output", false);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error("cannot create " + path + ": " + reason());
    return std::make_unique<Output>(fd, path, true);
}

Output::Output(int fd, std::string name, bool owns_fd)
    : fd_(fd), owns_(owns_fd), name_(std::move(name)), buf_(kBufferSize) {}

Output::~Output() {
    if (owns_ && !closed_) ::close(fd_);
}

void Output::write_fd(const std::uint8_t *src, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd_, src, n);
        if (put < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            throw Error("cannot write " + name_ + ": " + reason());
        }
        if (put == 0) throw Error("cannot write " + name_ + ": no progress");
        src += put;
        n -= static_cast<std::size_t>(put);
    }
}

void Output::flush() {
    std::size_t n = used_;
    used_ = 0;
    write_fd(buf_.data(), n);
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
    closed_ = true;
    try {
        flush();
    } catch (...) {
        if (owns_) ::close(fd_);
        throw;
    }
    if (owns_ && ::close(fd_) != 0) throw Error("cannot write " + name_ + ": " + reason());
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
