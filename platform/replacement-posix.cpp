#include "platform/replacement.hpp"

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/posix.hpp"

namespace platform::detail {

const char* const path_separators = "/";

namespace {

output_kind kind_of(const struct stat& info) {
    return output_kind{S_ISREG(info.st_mode), info.st_nlink == 1, static_cast<std::uint32_t>(info.st_mode & 07777)};
}

std::string directory_of(const std::string& target) {
    const std::size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? "." : target.substr(0, std::max<std::size_t>(slash, 1));
}

refusal refusal_of(int error) {
    switch (error) {
        case EEXIST:
            return refusal::name_taken;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENAMETOOLONG:
            return refusal::no_permission;
        default:
            return refusal::other;
    }
}

// The permission bits of the file replaced; a new file keeps those its
// creation gave it (0666 less the umask).
bool give_permissions(const file_handle& file, const output_kind* keep, refusal& why) {
    if (keep == nullptr || ::fchmod(file.fd(), static_cast<mode_t>(keep->permissions)) == 0) return true;
    why = refusal_of(errno);
    return false;
}

std::string descriptor_path(const file_handle& file) { return "/proc/self/fd/" + std::to_string(file.fd()); }

}  // namespace

file_handle duplicate_standard_output() { return file_handle(::fcntl(1, F_DUPFD_CLOEXEC, 0)); }

file_handle open_existing_output(const std::string& path, bool& missing) {
    file_handle file(open_retrying(path.c_str(), O_WRONLY));
    missing = !file && errno == ENOENT;
    return file;
}

std::optional<output_kind> kind_of_output(const file_handle& file) {
    struct stat info;
    if (::fstat(file.fd(), &info) != 0) return std::nullopt;
    return kind_of(info);
}

std::optional<output_kind> kind_of_path(const std::string& path, bool& missing) {
    struct stat info;
    missing = false;
    if (::stat(path.c_str(), &info) == 0) return kind_of(info);
    missing = errno == ENOENT;
    return std::nullopt;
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

file_handle create_nameless(const std::string& target, const output_kind* keep, refusal& why) {
    why = refusal::unsupported;
#if defined(O_TMPFILE)
    // Its name comes only at the end: one too long for the directory is
    // known now (a dot, the name, a dot and 16 digits).
    if (target.size() - (target.find_last_of('/') + 1) + 18 > NAME_MAX) {
        why = refusal::no_permission;
        return {};
    }
    // Linked later through /proc/self/fd, the one way an unprivileged
    // process can name it: without /proc, a named file as elsewhere.
    file_handle file(open_retrying(directory_of(target).c_str(), O_TMPFILE | O_RDWR, 0666));
    if (!file) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) why = refusal_of(errno);
        return {};
    }
    struct stat info;
    if (::stat(descriptor_path(file).c_str(), &info) != 0) return {};
    if (!give_permissions(file, keep, why)) return {};
    why = refusal::none;
    return file;
#else
    (void)target;
    (void)keep;
    return {};
#endif
}

bool name_nameless(const file_handle& file, const std::string& name, bool& taken) {
    const bool named = ::linkat(AT_FDCWD, descriptor_path(file).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    taken = !named && errno == EEXIST;
    return named;
}

file_handle second_handle(const file_handle& file) { return file_handle(::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0)); }

file_handle create_exclusive(const std::string& name, const output_kind* keep, refusal& why) {
    // Readable too: a binary output beyond the memory budget is its own scratch storage.
    file_handle file(open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
    if (!file) {
        why = refusal_of(errno);
        return {};
    }
    if (!give_permissions(file, keep, why)) {
        file.close();
        ::unlink(name.c_str());
        return {};
    }
    why = refusal::none;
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

// Advice only: a failure here is found again by the flush.
void start_write_back([[maybe_unused]] const file_handle& file, [[maybe_unused]] std::uint64_t offset,
                      [[maybe_unused]] std::uint64_t size) {
#if defined(__linux__)
    ::sync_file_range(file.fd(), static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#endif
}

bool rename_over(const std::string& temporary, const std::string& target) {
    return ::rename(temporary.c_str(), target.c_str()) == 0;
}

// Some file systems refuse to flush a directory, and a directory may be
// writable but not readable, which fails the open.
void flush_directory_of(const std::string& target) {
    file_handle handle(open_retrying(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY));
    if (handle) ::fsync(handle.fd());
}

void remove_file(const std::string& name) { ::unlink(name.c_str()); }

}  // namespace platform::detail
