#pragma once
// File access with every result checked, the same on every platform (POSIX
// in file_io-posix.cpp, Windows in file_io-win32.cpp). Opening reports
// failure by an empty handle so that each caller can print its own message.
//
// The name "-" stands for standard input when reading and for standard output
// when writing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/memory.hpp"

namespace platform {

// Owns one open file descriptor; closes it on destruction.
class file_handle {
public:
    file_handle() = default;
    explicit file_handle(int fd) : fd_(fd) {}
    file_handle(file_handle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    file_handle& operator=(file_handle&& other) noexcept;
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    ~file_handle();

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Closes now and tells whether the close succeeded.
    bool close();

private:
    int fd_ = -1;
};

// Empty when the path cannot be opened or names a directory.
file_handle open_for_reading(const std::string& path);

// True for a regular file, which can be opened and read a second time with
// the same contents; a pipe, a FIFO, a socket, a terminal or standard input
// can be read only once.
bool can_read_twice(const std::string& path, const file_handle& file);

// Length in bytes; empty when it cannot be determined.
std::optional<std::int64_t> file_length(const file_handle& file);

// Reads until `into` is full or the file ends; empty on a read error.
std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into);

// The same from byte `offset` of a regular file, whatever the file's
// position, so that several threads may read one file at once. The position
// is left where the system leaves it (unchanged on POSIX, moved on Windows).
std::optional<std::size_t> read_at(const file_handle& file, std::int64_t offset, std::span<std::byte> into);

// True when writing `path` writes the process's standard output: "-", or a
// name of the same file (such as /dev/stdout). The programs' messages then
// move to standard error, so that the data stays as it is.
bool is_standard_output(const std::string& path);

// True when both names reach one existing file ("-" never does), however
// they are spelled.
bool same_file(const std::string& a, const std::string& b);

// Buffered writing of one output file. Every write, the final flush and the
// close are checked; any failure throws "error writing file <path>".
//
// A regular file with a single name (or a new one) is written to a temporary
// file beside it, which replaces it only once everything is written and
// flushed to the disk, so that a failure, an interrupt or a power cut leaves
// the earlier file as it was; SIGINT, SIGTERM and SIGHUP remove the temporary
// file before the process ends. Standard output, devices, FIFOs, files with
// several names and files in a directory where no temporary file can be made
// are written in place.
class output_writer {
public:
    // Throws "error opening file <path>" when the path cannot be written.
    explicit output_writer(std::string path);
    output_writer(const output_writer&) = delete;
    output_writer& operator=(const output_writer&) = delete;
    // Removes the temporary file of an unfinished write.
    ~output_writer();

    // At least `count` free bytes at the returned pointer.
    char* room(std::size_t count) {
        if (buffer_.size() - used_ < count) flush();
        return buffer_.data() + used_;
    }
    // The bytes from room() up to `end` are now part of the file.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    // Appends `bytes` to the file: a large span goes straight from the caller's memory.
    void write(std::span<const std::byte> bytes);

    // Writes what is buffered, closes the file and puts it in place.
    void finish();

    // The temporary file that replaces the output at finish(), open for
    // reading and writing, so that it can serve as scratch storage of the
    // output's size; null when writing in place.
    const file_handle* temporary_file() const { return temporary_.empty() ? nullptr : &file_; }

private:
    void flush();
    void write_all(const char* data, std::size_t size);
    [[noreturn]] void fail();

    std::string path_;
    std::string temporary_;  // empty when writing in place
    std::string target_;     // the name the temporary file replaces
    file_handle file_;
    static constexpr std::size_t buffer_bytes = 256 * 1024;
    std::unique_ptr<char[]> memory_ = std::make_unique_for_overwrite<char[]>(buffer_bytes);
    std::span<char> buffer_{memory_.get(), buffer_bytes};
    std::size_t used_ = 0;
};

namespace detail {
// What the system says of an open file; empty when it cannot tell.
struct file_status {
    bool regular;
    std::int64_t length;
};
std::optional<file_status> status_of(const file_handle& file);
// "-": standard input when reading, standard output when writing.
bool is_standard_stream(const std::string& path);
// A new, unused name beside `target`, whose directory ends at the last of
// `separators`: ".<name>.<16 random hex digits>".
std::string temporary_name_for(const std::string& target, const char* separators);
}  // namespace detail

}  // namespace platform
