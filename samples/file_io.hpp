#pragma once
// Plain POSIX file access with every result checked. Opening reports failure
// by an empty handle so that each caller can print its own message.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace samples {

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
// Creates or truncates; a created file is an ordinary writable file.
// Empty when the path cannot be created.
file_handle create_for_writing(const std::string& path);

// Length in bytes; empty when it cannot be determined.
std::optional<std::int64_t> file_length(const file_handle& file);

// Reads until `into` is full or the file ends; empty on a read error.
std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into);

// Buffered writing of one output file. Every write, the final flush and the
// close are checked; any failure throws "error writing file <path>".
class output_writer {
public:
    // Throws "error opening file <path>" when the path cannot be created.
    explicit output_writer(std::string path);

    // At least `count` free bytes at the returned pointer.
    char* room(std::size_t count) {
        if (buffer_.size() - used_ < count) flush();
        return buffer_.data() + used_;
    }
    // The bytes from room() up to `end` are now part of the file.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    // Appends `bytes` to the file: a large span goes straight from the caller's memory.
    void write(std::span<const std::byte> bytes);

    // Writes what is buffered and closes the file.
    void finish();

private:
    void flush();
    void write_all(const char* data, std::size_t size);

    std::string path_;
    file_handle file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

}  // namespace samples
