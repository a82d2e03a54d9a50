#include "samples/file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "samples/error.hpp"

namespace samples {

namespace {
constexpr std::size_t write_buffer_bytes = 256 * 1024;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
}  // namespace

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

file_handle::~file_handle() { close(); }

bool file_handle::close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; only a real error counts.
    return result == 0 || errno == EINTR;
}

file_handle open_for_reading(const std::string& path) {
    file_handle file(open_retrying(path.c_str(), O_RDONLY));
    struct stat info;
    // A directory opens for reading on POSIX but holds no samples.
    if (file && (::fstat(file.fd(), &info) != 0 || S_ISDIR(info.st_mode))) return {};
    return file;
}

file_handle create_for_writing(const std::string& path) {
    return file_handle(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

std::optional<std::int64_t> file_length(const file_handle& file) {
    struct stat info;
    if (::fstat(file.fd(), &info) != 0 || info.st_size < 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::read(file.fd(), into.data() + done, into.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

output_writer::output_writer(std::string path)
    : path_(std::move(path)), file_(create_for_writing(path_)), buffer_(write_buffer_bytes) {
    if (!file_) throw error("error opening file " + path_ + "\n");
}

void output_writer::write_all(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(file_.fd(), data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw error("error writing file " + path_ + "\n");
        done += static_cast<std::size_t>(put);
    }
}

void output_writer::flush() {
    write_all(buffer_.data(), used_);
    used_ = 0;
}

void output_writer::write(std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    if (bytes.size() <= buffer_.size() - used_) {
        std::memcpy(buffer_.data() + used_, data, bytes.size());
        used_ += bytes.size();
        return;
    }
    flush();
    write_all(data, bytes.size());
}

void output_writer::finish() {
    flush();
    if (!file_.close()) throw error("error writing file " + path_ + "\n");
}

}  // namespace samples
