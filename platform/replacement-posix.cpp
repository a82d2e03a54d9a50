#include "platform/replacement.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/posix.hpp"

namespace platform::detail {

const char* const path_separators = "/";

file_handle duplicate_standard_output() { return file_handle(::fcntl(1, F_DUPFD_CLOEXEC, 0)); }

file_handle open_existing_output(const std::string& path, bool& missing) {
    file_handle file(open_retrying(path.c_str(), O_WRONLY));
    missing = !file && errno == ENOENT;
    return file;
}

std::optional<output_kind> kind_of_output(const file_handle& file) {
    struct stat info;
    if (::fstat(file.fd(), &info) != 0) return std::nullopt;
    return output_kind{S_ISREG(info.st_mode), info.st_nlink == 1, static_cast<std::uint32_t>(info.st_mode & 07777)};
}

std::string replacement_target(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool names_nothing(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) != 0;
}

file_handle create_exclusive(const std::string& name, const output_kind* keep, bool& taken) {
    // Readable too: a binary output beyond the memory budget is its own scratch storage.
    file_handle file(open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
    taken = !file && errno == EEXIST;
    if (file && keep != nullptr && ::fchmod(file.fd(), static_cast<mode_t>(keep->permissions)) != 0) {
        file.close();
        ::unlink(name.c_str());
        return {};
    }
    return file;
}

bool truncate_file(const file_handle& file) { return ::ftruncate(file.fd(), 0) == 0; }

file_handle create_or_truncate(const std::string& path) {
    return file_handle(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
}

std::optional<std::size_t> write_some(const file_handle& file, const char* data, std::size_t size) {
    for (;;) {
        const ssize_t put = ::write(file.fd(), data, size);
        if (put >= 0) return static_cast<std::size_t>(put);
        if (errno != EINTR) return std::nullopt;
    }
}

bool flush_to_disk(const file_handle& file) { return ::fdatasync(file.fd()) == 0; }

namespace {
// Makes a rename in the directory of `target` last through a power cut. The
// rename has happened when this is called: every reader already sees the new
// file, the earlier one is gone, and the run's status can no longer say
// "the earlier file was kept". So a failure here is not reported: the new
// data are safe on disk (flushed before the rename), only the name might
// still point to the earlier file after a power cut. Some file systems
// refuse to flush a directory, and a directory may be writable but not
// readable, which fails the open.
void flush_directory_of(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, std::max<std::size_t>(slash, 1));
    file_handle handle(open_retrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
    if (handle) ::fsync(handle.fd());
}
}  // namespace

bool replace_file(const std::string& temporary, const std::string& target) {
    if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
    flush_directory_of(target);
    return true;
}

void remove_file(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace platform::detail
