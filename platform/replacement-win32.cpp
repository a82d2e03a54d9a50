// The safe replacement on Windows is done by MoveFileExW, written through.
#include "platform/replacement.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/win32.hpp"

namespace platform::detail {

// Opens, inspects, creates, fills and moves output files through the C runtime and the Win32 API,
// with no state kept between calls. Since the nameless calls refuse, a replacement has a name from
// the start: create_exclusive makes it, write_some fills it, flush_to_disk commits it and
// rename_over moves it onto the target. Failures come back as an empty handle or optional, false,
// or a refusal that says why.
const char* const path_separators = "/\\:";

namespace {
output_kind kind_of(HANDLE handle, bool regular) {
    BY_HANDLE_FILE_INFORMATION info;
    // The link count is read only once identify has succeeded. A file that cannot be identified
    // counts as having several names, the cautious answer.
    const bool single_name = identify(handle, info) && info.nNumberOfLinks == 1;
    return output_kind{regular, single_name, 0};
}
}  // namespace

file_handle duplicate_standard_output() { return duplicate_standard(1); }

file_handle open_existing_output(const std::string& path, bool& missing) {
    file_handle file(open_binary(path, _O_WRONLY));
    missing = !file && errno == ENOENT;
    return file;
}

std::optional<output_kind> kind_of_output(const file_handle& file) {
    struct _stat64 stat_info;
    if (::_fstat64(file.fd(), &stat_info) != 0) return std::nullopt;
    // The descriptor still owns this handle, so it is not closed here, unlike the one kind_of_path
    // opens.
    return kind_of(reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd())), (stat_info.st_mode & _S_IFMT) == _S_IFREG);
}

std::optional<output_kind> kind_of_path(const std::string& path, bool& missing) {
    struct _stat64 stat_info;
    missing = false;
    if (::_wstat64(widen(path).c_str(), &stat_info) != 0) {
        // Read at once, before another call can change errno.
        missing = errno == ENOENT;
        return std::nullopt;
    }
    // Access 0 asks for attributes only, so a file that may not be read or written can still be
    // examined. Backup semantics lets a directory open too.
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const output_kind kind = kind_of(handle, (stat_info.st_mode & _S_IFMT) == _S_IFREG);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    return kind;
}

std::string replacement_target(const std::string& path) { return path; }

bool names_nothing(const std::string&) { return true; }

file_handle create_nameless(const std::string&, const output_kind*, refusal& why) {
    // Set on each call, so the caller has to turn to a named file from create_exclusive.
    why = refusal::unsupported;
    return {};
}

bool name_nameless(const file_handle&, const std::string&, bool& taken) {
    // The failure is not a name collision, so another name would not help.
    taken = false;
    return false;
}

// Both descriptors share one file position, and the file stays open until both are closed.
file_handle second_handle(const file_handle& file) { return file_handle(::_dup(file.fd())); }

file_handle create_exclusive(const std::string& name, const output_kind*, refusal& why) {
    const std::wstring wide = widen(name);
    // Shared for deletion, so that Ctrl-C can remove it while it is open.
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        switch (::GetLastError()) {
            case ERROR_FILE_EXISTS:
                why = refusal::name_taken;
                break;
            case ERROR_ACCESS_DENIED:
            case ERROR_WRITE_PROTECT:
            // A name too long for the directory, as Windows and Wine say it;
            // a directory that is not there fails the writing in place too.
            case ERROR_FILENAME_EXCED_RANGE:
            case ERROR_INVALID_NAME:
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
                why = refusal::no_permission;
                break;
            default:
                why = refusal::other;
        }
        return {};
    }
    // On success the descriptor owns the handle and closing it closes both. On failure the handle
    // is still ours, so it is closed and the new file deleted below.
    file_handle file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY));
    if (!file) {
        ::CloseHandle(handle);
        ::DeleteFileW(wide.c_str());
        why = refusal::other;
        return {};
    }
    why = refusal::none;
    return file;
}

bool truncate_file(const file_handle& file) { return ::_chsize_s(file.fd(), 0) == 0; }

file_handle create_or_truncate(const std::string& path) {
    return file_handle(open_binary(path, _O_WRONLY | _O_CREAT | _O_TRUNC));
}

std::optional<std::size_t> write_some(const file_handle& file, const char* data, std::size_t size) {
    // _write takes an unsigned count and returns an int, hence the cap. A larger size is written
    // only in part, and the caller goes on from the count returned.
    const int put = ::_write(file.fd(), data, static_cast<unsigned>(std::min(size, max_transfer)));
    if (put < 0) return std::nullopt;
    return static_cast<std::size_t>(put);
}

bool flush_to_disk(const file_handle& file) { return ::_commit(file.fd()) == 0; }

// Windows writes back on its own; the flush waits for what is left.
void start_write_back(const file_handle&, std::uint64_t, std::uint64_t) {}

bool rename_over(const std::string& temporary, const std::string& target) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so the temporary must be on
    // the target's volume.
    return ::MoveFileExW(widen(temporary).c_str(), widen(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// MOVEFILE_WRITE_THROUGH has flushed the name with the move.
void flush_directory_of(const std::string&) {}

void remove_file(const std::string& name) { ::DeleteFileW(widen(name).c_str()); }

}  // namespace platform::detail
