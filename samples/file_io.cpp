// The parts of file access that are the same on every platform: handles
// change owners the same way, and the output is buffered the same way.
#include "samples/file_io.hpp"

#include <cstring>

#include "samples/error.hpp"

namespace samples {

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

file_handle::~file_handle() { close(); }

void output_writer::fail() { throw error("error writing file " + path_ + "\n"); }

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

}  // namespace samples
