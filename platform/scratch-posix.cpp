#include "platform/scratch.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/error.hpp"

namespace platform {

namespace {

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// A file in `dir` that has no name: O_TMPFILE where the file system has it,
// else a new name unlinked at once.
file_handle nameless_file(const std::string& dir) {
#if defined(O_TMPFILE)
    int fd;
    do {
        fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return file_handle(fd);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
#endif
    std::string name = dir + "/.spektra-scratch.XXXXXX";
    file_handle file(::mkostemp(name.data(), O_CLOEXEC));
    if (file) ::unlink(name.c_str());
    return file;
}

}  // namespace

bool detail::is_no_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

bool detail::reserve_scratch(const file_handle& file, std::uint64_t bytes) {
    const auto length = static_cast<off_t>(bytes);
    if (length < 0 || static_cast<std::uint64_t>(length) != bytes) return false;
    if (bytes == 0) return true;
    // Far more than the disk holds fails at once, before the file system
    // takes every free block in trying.
    struct statvfs disk{};
    if (::fstatvfs(file.fd(), &disk) == 0 && disk.f_frsize > 0 &&
        bytes / disk.f_frsize > static_cast<std::uint64_t>(disk.f_bavail)) {
        return false;
    }
#if defined(__linux__)
    int result;
    do {
        result = ::fallocate(file.fd(), 0, 0, length);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    // A file system that cannot allocate ahead (or a descriptor that cannot)
    // gets a file of that length whose blocks come as it is written.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    return ::ftruncate(file.fd(), length) == 0;
}

int detail::write_at(const file_handle& file, std::uint64_t offset, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::pwrite(file.fd(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

scratch scratch::in_temporary_directory(std::uint64_t bytes, std::string name) {
    file_handle file = nameless_file(temporary_directory());
    if (!file || !detail::reserve_scratch(file, bytes)) throw std::bad_alloc();
    return scratch(nullptr, std::move(file), std::move(name));
}

std::optional<scratch> scratch::of_output(output_writer& out, std::uint64_t bytes, std::string name) {
    const file_handle* file = out.temporary_file();
    if (file == nullptr) return std::nullopt;
    if (!detail::reserve_scratch(*file, bytes)) throw std::bad_alloc();
    return scratch(file, {}, std::move(name));
}

}  // namespace platform
