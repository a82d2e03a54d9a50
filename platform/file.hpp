#pragma once
// File access with every result checked, the same on every platform (POSIX
// in file-posix.cpp, Windows in file-win32.cpp). Opening reports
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

// True when writing `output` writes the file that reading `input` reads, by
// any of its names: "-" is standard output for the one and standard input
// for the other.
bool output_reaches_input(const std::string& output, const std::string& input);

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
