// SPDX-License-Identifier: BSD-2-Clause
// Byte streams for the tool: file descriptors with their own buffering, so
// that every failure (a cut input, a full disk, a closed pipe) reaches the
// caller as an error with the system's reason, and a reader blocked on a
// pipe can be told to give up.
#ifndef KELVF_TOOL_IO_H
#define KELVF_TOOL_IO_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_filter.h"

namespace kelvf_tool {

// Every failure the tool reports; the message is meant for the user. The
// host layer's failures are of the same type.
using Error = kelvf_host::Error;

// A refusal of the command line (exit status 2 rather than 1).
class UsageError : public Error {
public:
    using Error::Error;
};

// Thrown by Input when it was asked to stop while waiting for data.
class Aborted : public Error {
public:
    Aborted() : Error("aborted") {}
};

class Input {
public:
    // "-" is standard input.
    static std::unique_ptr<Input> open(const std::string &path);
    Input(int fd, std::string name, bool owns_fd);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // Reads up to n bytes; fewer only at the end of the input.
    std::size_t read(void *dst, std::size_t n);
    // The next byte, or -1 at the end of the input.
    int get() {
        if (pos_ == end_ && fill() == 0) return -1;
        return buf_[pos_++];
    }
    // True when no byte is left.
    bool at_end() { return pos_ == end_ && fill() == 0; }
    // Copies up to n (at most a buffer's worth) of the next bytes to dst
    // without taking them; fewer only at the end of the input.
    std::size_t peek(void *dst, std::size_t n);
    // While either flag is set, a read waiting for a pipe throws Aborted.
    void set_abort_flags(const std::atomic<bool> *flag, const std::atomic<int> *signal = nullptr) {
        abort_ = flag;
        signal_ = signal;
    }

    const std::string &name() const { return name_; }
    int fd() const { return fd_; }
    // True once either abort flag is set.
    bool aborted() const { return (abort_ && abort_->load()) || (signal_ && signal_->load()); }

private:
    std::size_t fill();
    std::size_t read_fd(std::uint8_t *dst, std::size_t n);

    int fd_;
    bool owns_;
    std::string name_;
    std::vector<std::uint8_t> buf_;
    std::size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    const std::atomic<bool> *abort_ = nullptr;
    const std::atomic<int> *signal_ = nullptr;
};

class Output {
public:
    // "-" is standard output. Standard output, pipes, FIFOs and devices are
    // written directly. A regular file (or one still to be made) is written
    // to a temporary file beside it, which close() renames into place and
    // discard() (or the destructor) removes, so the file as it was stays
    // untouched until the run has something to put there. A writable file
    // in a folder that takes no new file is written in place: nothing
    // reaches it (not even a truncation) before its first whole unit.
    static std::unique_ptr<Output> open(const std::string &path);
    Output(int fd, std::string name, bool owns_fd);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void write(const void *src, std::size_t n);
    void write(const std::string &s) { write(s.data(), s.size()); }
    // The end of `units` whole units (frames), the bytes so far holding
    // every unit before them. After a failed write, close() cuts a regular
    // file back to the last mark whose every byte the system took, and
    // leaves a file without one as it was.
    void mark_whole(std::int64_t units = 1);
    // Units whose every byte the system took; after a failure, the units
    // the output keeps.
    std::int64_t whole_units() const { return units_; }
    // Its failure messages name the frame, the first not wholly written.
    void count_frames() { frames_ = true; }
    // Whether a write (or the closing) failed.
    bool failed() const { return failed_; }
    // Flushes, closes and puts the file in place; the last chance for the
    // system to report a failed write (a full disk on some file systems
    // reports it here). After any failure it throws, saying what the file
    // now holds; a file that marks no unit is left as it was.
    void close();
    // Closes and removes the temporary file; a direct output is only closed.
    void discard() noexcept;
    // Hands what is buffered to the system now.
    void flush();
    // Flushes and moves the file position as lseek does (SEEK_SET, SEEK_CUR,
    // SEEK_END): the new position, or -1 where the output cannot seek (a
    // pipe). A container writer goes back to fill in sizes and indexes.
    std::int64_t seek(std::int64_t offset, int whence);
    // The size of a regular file written so far, or -1.
    std::int64_t size();
    const std::string &name() const { return name_; }

private:
    void write_fd(const std::uint8_t *src, std::size_t n);
    [[noreturn]] void fail(const std::string &reason);
    void start_in_place();
    void commit();
    std::string settle();
    std::string failure(const std::string &outcome) const;

    int fd_;
    bool owns_;
    std::string name_;
    std::string temp_, target_;  // set for a regular file written beside its place
    bool regular_ = false;       // a regular file, which a failure can cut back
    bool hold_ = false;          // in place and nothing may reach the file yet
    std::vector<std::uint8_t> buf_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;  // bytes the system took
    // The ends of marked units not wholly taken yet, and of the last one
    // that was.
    std::deque<std::pair<std::uint64_t, std::int64_t>> marks_;  // end offset, units up to it
    std::uint64_t whole_ = 0;
    std::int64_t units_ = 0;
    bool frames_ = false;
    bool closed_ = false, failed_ = false;
    std::string reason_;  // the system's reason of the first failure
    int cleanup_ = -1;    // its entry for remove_temporary_files
};

// Removes every temporary output file and cuts every output written in
// place back to its last whole unit. Async-signal-safe (no allocation, no
// lock): for a signal that ends the process at once.
void remove_temporary_files() noexcept;

// Parses plain decimal digits up to limit: a sign, a space, a fraction or
// an overflow makes it fail, so "-5" or "1e9" never pass as a size.
bool parse_decimal(const std::string &s, std::int64_t limit, std::int64_t &out);

// True when path names the same regular file as the open descriptor fd.
bool same_regular_file(int fd, const std::string &path);

// True when two output names ("-" is standard output) reach the same
// file: the same path written twice, through ./ or .., a symbolic or a
// hard link, or standard output redirected to it. Character devices (a
// second /dev/null) are never a clash.
bool same_output(const std::string &a, const std::string &b);

}  // namespace kelvf_tool

#endif
