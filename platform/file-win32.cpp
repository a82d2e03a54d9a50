// Windows file access: UTF-8 names opened by their wide-character form, every
// file in binary mode, and the safe replacement done by MoveFileExW.
#include "platform/file.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/error.hpp"

namespace platform {

namespace {
// _read and _write take an unsigned int count.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

using detail::is_standard_stream;

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

int open_binary(const std::string& path, int flags) {
    return ::_wopen(widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

// The temporary file being written, for the console handler to remove. The
// handler runs on a thread of its own at any moment, so the name waits in
// static storage.
constexpr std::size_t max_temporary_name = 32768;
wchar_t pending_name[max_temporary_name];
volatile LONG pending = 0;

// Ctrl-C, Ctrl-Break or the console closing: the temporary file goes, then
// the default handler ends the process as it would have anyway.
BOOL WINAPI remove_pending(DWORD) {
    if (pending) ::DeleteFileW(pending_name);
    return FALSE;
}

void watch_console() { ::SetConsoleCtrlHandler(remove_pending, TRUE); }
void unwatch_console() { ::SetConsoleCtrlHandler(remove_pending, FALSE); }

// Creates a temporary file beside `target`, registered for removal on Ctrl-C.
// Empty when none can be made; the caller then writes in place.
file_handle create_temporary(const std::string& target, std::string& name) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = detail::temporary_name_for(target, "/\\:");
        const std::wstring wide = widen(name);
        if (wide.size() >= max_temporary_name) break;
        std::wmemcpy(pending_name, wide.c_str(), wide.size() + 1);
        watch_console();
        pending = 1;
        // Shared for deletion, so that Ctrl-C can remove it while it is open.
        const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        const bool name_taken = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
        if (handle != INVALID_HANDLE_VALUE) {
            file_handle file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY));
            if (file) return file;
            ::CloseHandle(handle);
            ::DeleteFileW(wide.c_str());
        }
        pending = 0;
        unwatch_console();
        if (!name_taken) break;
    }
    name.clear();
    return {};
}

// The identity of an open file: its volume and its index on that volume.
bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetFileInformationByHandle(handle, &info);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

file_handle duplicate_standard(int fd) {
    const int copy = ::_dup(fd);
    if (copy >= 0) ::_setmode(copy, _O_BINARY);
    return file_handle(copy);
}
}  // namespace

bool file_handle::close() {
    if (fd_ < 0) return true;
    const int result = ::_close(fd_);
    fd_ = -1;
    return result == 0;
}

file_handle open_for_reading(const std::string& path) {
    file_handle file = is_standard_stream(path) ? duplicate_standard(0) : file_handle(open_binary(path, _O_RDONLY));
    struct _stat64 info;
    if (file && (::_fstat64(file.fd(), &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR)) return {};
    return file;
}

std::optional<detail::file_status> detail::status_of(const file_handle& file) {
    struct _stat64 info;
    if (::_fstat64(file.fd(), &info) != 0) return std::nullopt;
    return file_status{(info.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::int64_t>(info.st_size)};
}

std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const auto want = static_cast<unsigned>(std::min(into.size() - done, max_transfer));
        const int got = ::_read(file.fd(), into.data() + done, want);
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::optional<std::size_t> read_at(const file_handle& file, std::int64_t offset, std::span<std::byte> into) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::size_t done = 0;
    while (done < into.size()) {
        // The offset travels with each read, so that reads on other threads
        // do not move it.
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(into.size() - done, max_transfer));
        if (!::ReadFile(handle, into.data() + done, want, &got, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return std::nullopt;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool is_standard_output(const std::string& path) {
    if (is_standard_stream(path)) return true;
    BY_HANDLE_FILE_INFORMATION output;
    if (!identify(::GetStdHandle(STD_OUTPUT_HANDLE), output)) return false;
    const HANDLE named = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION info;
    const bool same = identify(named, info) && same_file(output, info);
    if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
    return same;
}

output_writer::output_writer(std::string path) : path_(std::move(path)) {
    const auto cannot_open = [&] { return error("error opening file " + path_ + "\n"); };
    if (is_standard_output(path_)) {
        file_ = duplicate_standard(1);
        if (!file_) throw cannot_open();
        return;
    }
    // Opened without truncating: whether the file may be written is decided
    // here, as for writing in place, before any temporary file is made.
    file_handle existing(open_binary(path_, _O_WRONLY));
    if (existing) {
        struct _stat64 stat_info;
        BY_HANDLE_FILE_INFORMATION info;
        const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(existing.fd()));
        if (::_fstat64(existing.fd(), &stat_info) != 0) throw cannot_open();
        const bool regular = (stat_info.st_mode & _S_IFMT) == _S_IFREG;
        if (regular && identify(handle, info) && info.nNumberOfLinks == 1) {
            target_ = path_;
            file_ = create_temporary(target_, temporary_);
        }
        if (!file_) {
            if (regular && ::_chsize_s(existing.fd(), 0) != 0) throw cannot_open();
            file_ = std::move(existing);
        }
        // Otherwise `existing` closes here: an open handle would stop the replacement.
        return;
    }
    if (errno != ENOENT) throw cannot_open();
    target_ = path_;
    file_ = create_temporary(target_, temporary_);
    if (!file_) file_ = file_handle(open_binary(path_, _O_WRONLY | _O_CREAT | _O_TRUNC));
    if (!file_) throw cannot_open();
}

output_writer::~output_writer() {
    if (temporary_.empty()) return;
    file_.close();
    ::DeleteFileW(widen(temporary_).c_str());
    pending = 0;
    unwatch_console();
}

void output_writer::write_all(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const auto want = static_cast<unsigned>(std::min(size - done, max_transfer));
        const int put = ::_write(file_.fd(), data + done, want);
        if (put <= 0) fail();
        done += static_cast<std::size_t>(put);
    }
}

void output_writer::finish() {
    flush();
    // The data reach the disk before the move (itself written through), so
    // that after a power cut the name holds the earlier file or the whole new one.
    if (!temporary_.empty() && ::_commit(file_.fd()) != 0) fail();
    if (!file_.close()) fail();
    if (temporary_.empty()) return;
    if (!::MoveFileExW(widen(temporary_).c_str(), widen(target_).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail();
    // Moved: nothing is left for the destructor or Ctrl-C to remove.
    temporary_.clear();
    pending = 0;
    unwatch_console();
}

}  // namespace platform
