// The parts of file access that are the same on every platform.
#include "platform/file.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "platform/error.hpp"

namespace platform {

bool detail::is_standard_stream(const std::string& path) { return path == "-"; }

bool can_read_twice(const std::string& path, const file_handle& file) {
    if (detail::is_standard_stream(path)) return false;
    // A status that cannot be read counts as "no", like a pipe.
    const auto status = detail::status_of(file);
    return status && status->regular;
}

bool same_file(const std::string& a, const std::string& b) {
    if (detail::is_standard_stream(a) || detail::is_standard_stream(b)) return false;
    std::error_code failed;
    // The overload taking an error code does not throw, so a name that does not exist gives false.
    return std::filesystem::equivalent(a, b, failed) && !failed;
}

std::optional<std::int64_t> file_length(const file_handle& file) {
    const auto status = detail::status_of(file);
    if (!status || status->length < 0) return std::nullopt;
    return status->length;
}

std::string detail::temporary_name_for(const std::string& target, const char* separators) {
    const std::size_t last = target.find_last_of(separators);
    // For "out/a.txt" with separator "/", last is 3 and base 4, giving "out/.a.txt." and the
    // digits; staying in the target's directory lets rename_over work within one file system.
    const std::size_t base = last == std::string::npos ? 0 : last + 1;
    std::uint64_t bits = 0;
    try {
        std::random_device random;
        // Widened before the shift, since one draw is an unsigned int and shifting that by 32
        // would be undefined.
        bits = (std::uint64_t{random()} << 32) ^ random();
    } catch (const std::exception&) {
        // Without a random device the clock still differs between runs; the
        // name is created exclusively either way.
        bits = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
               0x9E3779B97F4A7C15u;
    }
    // Needs 18 bytes: the dot, 16 digits and the terminating null.
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(bits));
    return target.substr(0, base) + "." + target.substr(base) + suffix;
}

file_handle& file_handle::operator=(file_handle&& other) noexcept {
    // Moving a handle onto itself must not close its descriptor.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        // Leaves one owner, so the descriptor is not closed twice.
        other.fd_ = -1;
    }
    return *this;
}

// The result of this close is lost; output_writer::finish closes explicitly to check it.
file_handle::~file_handle() { close(); }

}  // namespace platform
