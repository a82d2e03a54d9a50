#include "platform/file.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.hpp"

namespace platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

using detail::is_standard_stream;

// The temporary file being written, for the signal handler to remove. A
// signal may come at any moment, so the name waits in static storage, and the
// handler does nothing but unlink it and die of the signal.
constexpr std::size_t max_temporary_name = 4096;
char pending_name[max_temporary_name];
volatile std::sig_atomic_t pending = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int signal) {
    if (pending) ::unlink(pending_name);
    // SA_RESETHAND has restored the default action, which ends the process
    // as soon as the handler returns and the signal is unblocked.
    ::raise(signal);
}

// Only where the default action (ending the process) is in force: a signal
// that the caller ignores stays ignored.
void watch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction handler{};
        handler.sa_handler = remove_pending_and_die;
        handler.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

void unwatch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != remove_pending_and_die) continue;
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        ::sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
    }
}

// The file that a replacement takes the place of: the one a symbolic link
// points to, so that the link itself stays.
std::string replacement_target(const std::string& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

// Creates a temporary file beside `target` with the given permission bits
// (none given: those a new file gets), registered for removal on a signal.
// Empty when none can be made; the caller then writes in place.
file_handle create_temporary(const std::string& target, std::string& name, const struct stat* keep_mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = detail::temporary_name_for(target, "/");
        if (name.size() >= max_temporary_name) break;
        std::memcpy(pending_name, name.c_str(), name.size() + 1);
        watch_signals();
        pending = 1;
        file_handle file(open_retrying(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666));
        if (file && (keep_mode == nullptr || ::fchmod(file.fd(), keep_mode->st_mode & 07777) == 0)) return file;
        const bool name_taken = !file && errno == EEXIST;
        if (file) {
            file.close();
            ::unlink(name.c_str());
        }
        pending = 0;
        unwatch_signals();
        if (!name_taken) break;
    }
    name.clear();
    return {};
}
}  // namespace

bool file_handle::close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    // After EINTR the descriptor is gone on Linux; only a real error counts.
    return result == 0 || errno == EINTR;
}

file_handle open_for_reading(const std::string& path) {
    // A copy of the descriptor, so that closing the input leaves standard input open.
    file_handle file(is_standard_stream(path) ? ::fcntl(0, F_DUPFD_CLOEXEC, 0)
                                              : open_retrying(path.c_str(), O_RDONLY));
    struct stat info;
    // A directory opens for reading on POSIX but holds no samples.
    if (file && (::fstat(file.fd(), &info) != 0 || S_ISDIR(info.st_mode))) return {};
#if defined(F_SETPIPE_SZ)
    // A larger pipe lets the writer run further ahead between reads: binary
    // input through a pipe came in 5 to 15 % faster with 1 MiB than with the
    // usual 64 KiB. Where the system allows less, the pipe stays as it was.
    if (file && S_ISFIFO(info.st_mode)) ::fcntl(file.fd(), F_SETPIPE_SZ, 1 << 20);
#endif
    return file;
}

std::optional<detail::file_status> detail::status_of(const file_handle& file) {
    struct stat info;
    if (::fstat(file.fd(), &info) != 0) return std::nullopt;
    return file_status{S_ISREG(info.st_mode), static_cast<std::int64_t>(info.st_size)};
}

namespace {
// Calls read_some(bytes, count, done) until `into` is full or the file ends,
// `done` bytes read so far; empty on a read error.
template <class ReadSome>
std::optional<std::size_t> read_until_full(std::span<std::byte> into, ReadSome read_some) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = read_some(into.data() + done, into.size() - done, done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}
}  // namespace

std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into) {
    return read_until_full(into, [&](std::byte* bytes, std::size_t count, std::size_t) {
        return ::read(file.fd(), bytes, count);
    });
}

std::optional<std::size_t> read_at(const file_handle& file, std::int64_t offset, std::span<std::byte> into) {
    return read_until_full(into, [&](std::byte* bytes, std::size_t count, std::size_t done) {
        return ::pread(file.fd(), bytes, count, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    });
}

bool is_standard_output(const std::string& path) {
    if (is_standard_stream(path)) return true;
    struct stat output;
    struct stat named;
    return ::fstat(1, &output) == 0 && ::stat(path.c_str(), &named) == 0 && output.st_dev == named.st_dev &&
           output.st_ino == named.st_ino;
}

output_writer::output_writer(std::string path) : path_(std::move(path)) {
    const auto cannot_open = [&] { return error("error opening file " + path_ + "\n"); };
    if (is_standard_output(path_)) {
        file_ = file_handle(::fcntl(1, F_DUPFD_CLOEXEC, 0));
        if (!file_) throw cannot_open();
        return;
    }
    // Opened without truncating: whether the file may be written is decided
    // here, as for writing in place, before any temporary file is made.
    file_handle existing(open_retrying(path_.c_str(), O_WRONLY));
    struct stat info;
    if (existing) {
        if (::fstat(existing.fd(), &info) != 0) throw cannot_open();
        if (S_ISREG(info.st_mode) && info.st_nlink == 1) {
            target_ = replacement_target(path_);
            if (!target_.empty()) file_ = create_temporary(target_, temporary_, &info);
        }
        if (!file_) {
            if (S_ISREG(info.st_mode) && ::ftruncate(existing.fd(), 0) != 0) throw cannot_open();
            file_ = std::move(existing);
        }
        return;
    }
    if (errno != ENOENT) throw cannot_open();
    // A new file; a dangling symbolic link is followed as it always was.
    if (::lstat(path_.c_str(), &info) != 0) {
        target_ = path_;
        file_ = create_temporary(target_, temporary_, nullptr);
    }
    if (!file_) file_ = file_handle(open_retrying(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!file_) throw cannot_open();
}

output_writer::~output_writer() {
    if (temporary_.empty()) return;
    file_.close();
    ::unlink(temporary_.c_str());
    pending = 0;
    unwatch_signals();
}

void output_writer::write_all(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(file_.fd(), data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) fail();
        done += static_cast<std::size_t>(put);
    }
}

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

void output_writer::finish() {
    flush();
    // The data reach the disk before the new name does, so that after a power
    // cut the name holds the earlier file or the whole new one, never an empty
    // or partly written file: file systems need not keep that order themselves.
    if (!temporary_.empty() && ::fdatasync(file_.fd()) != 0) fail();
    if (!file_.close()) fail();
    if (temporary_.empty()) return;
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail();
    // Renamed: nothing is left for the destructor or a signal to remove.
    temporary_.clear();
    pending = 0;
    unwatch_signals();
    flush_directory_of(target_);
}

}  // namespace platform
