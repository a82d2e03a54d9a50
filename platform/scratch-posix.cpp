#include "platform/scratch.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include "platform/background.hpp"
#include "platform/error.hpp"

namespace platform {

namespace {

std::string temporary_directory() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// The result of `call` (0 or -1 with errno), called again while a signal interrupts it.
template <class Call>
int retrying(Call call) {
    int result;
    do {
        result = call();
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

// O_TMPFILE where the file system has it, else a new name unlinked at once.
file_handle detail::nameless_file(const std::string& in) {
    const std::string dir = in.empty() ? temporary_directory() : in;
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

#if defined(__linux__)
namespace {
bool is_memory_type(const struct statfs& system) {
    constexpr auto tmpfs = 0x01021994;
    constexpr auto ramfs = 0x858458f6;
    const auto type = static_cast<std::uint64_t>(system.f_type);
    return type == tmpfs || type == ramfs;
}
}  // namespace
#endif

bool detail::held_in_memory(const file_handle& file) {
#if defined(__linux__)
    struct statfs system{};
    return ::fstatfs(file.fd(), &system) == 0 && is_memory_type(system);
#else
    (void)file;
    return false;
#endif
}

bool in_memory_file_system(const std::string& path) {
#if defined(__linux__)
    // A device (/dev is often a tmpfs) takes nothing of its file system.
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    struct statfs system{};
    if (::statfs(path.c_str(), &system) == 0) return is_memory_type(system);
    return ::statfs(detail::directory_of(path).c_str(), &system) == 0 && is_memory_type(system);
#else
    (void)path;
    return false;
#endif
}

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
    if (retrying([&] { return ::fallocate(file.fd(), 0, 0, length); }) == 0) return true;
    // A file system that cannot allocate ahead (or a descriptor that cannot)
    // gets a file of that length whose blocks come as it is written.
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
#endif
    return retrying([&] { return ::ftruncate(file.fd(), length); }) == 0;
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

std::optional<scratch> scratch::of_output(output_writer& out, std::uint64_t bytes, std::uint64_t memory,
                                          std::string name) {
    const file_handle* file = out.temporary_file();
    if (file == nullptr) return std::nullopt;
    const bool in_memory = detail::held_in_memory(*file);
    if (in_memory && bytes > memory) return std::nullopt;
    if (!detail::reserve_scratch(*file, bytes)) throw std::bad_alloc();
    return scratch(file, {}, std::move(name), in_memory);
}

std::optional<mapped_output> mapped_output::of(output_writer& out, std::uint64_t bytes, int threads) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    const file_handle* file = out.temporary_file();
    if (file == nullptr || bytes == 0 || bytes > SIZE_MAX || !detail::held_in_memory(*file)) return std::nullopt;
    const auto length = static_cast<off_t>(bytes);
    if (length < 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(bytes);
    // Every block is taken now, or the file system says it has no room:
    // then no touch of the mapping can find none.
    void* const p = retrying([&] { return ::fallocate(file->fd(), 0, 0, length); }) == 0
                        ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd(), 0)
                        : MAP_FAILED;
    if (p != MAP_FAILED) {
        // The pages entered now, two halves at once where there are two
        // threads, rather than one fault at a time in the loader: the pages
        // come zeroed, and zeroing is most of entering them.
        auto* const at = static_cast<char*>(p);
        const std::size_t half = threads > 1 ? size / 2 / huge_page_bytes * huge_page_bytes : 0;
        const auto enter = [](char* from, std::size_t count) {
            return count == 0 || retrying([&] { return ::madvise(from, count, MADV_POPULATE_WRITE); }) == 0;
        };
        bool entered = false;
        if (half == 0) {
            entered = enter(at, size);
        } else {
            background other;
            bool first = false;
            other.start([&] { first = enter(at, half); });
            const bool second = enter(at + half, size - half);
            other.wait();
            entered = first && second;
        }
        if (entered) return mapped_output({static_cast<std::byte*>(p), size});
        ::munmap(p, size);
    }
    // Back to empty, and the pages entered so far with it: the run goes on
    // in memory of its own and writes this file at the end.
    retrying([&] { return ::ftruncate(file->fd(), 0); });
    return std::nullopt;
#else
    (void)out;
    (void)bytes;
    (void)threads;
    return std::nullopt;
#endif
}

mapped_output::~mapped_output() {
    if (!bytes_.empty()) ::munmap(bytes_.data(), bytes_.size());
}

}  // namespace platform
