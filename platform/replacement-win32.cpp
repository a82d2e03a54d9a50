// The safe replacement on Windows is done by MoveFileExW, written through.
#include "platform/replacement.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/win32.hpp"

namespace platform::detail {

const char* const path_separators = "/\\:";

file_handle duplicate_standard_output() { return duplicate_standard(1); }

file_handle open_existing_output(const std::string& path, bool& missing) {
    file_handle file(open_binary(path, _O_WRONLY));
    missing = !file && errno == ENOENT;
    return file;
}

std::optional<output_kind> kind_of_output(const file_handle& file) {
    struct _stat64 stat_info;
    if (::_fstat64(file.fd(), &stat_info) != 0) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd()));
    const bool single_name = identify(handle, info) && info.nNumberOfLinks == 1;
    return output_kind{(stat_info.st_mode & _S_IFMT) == _S_IFREG, single_name, 0};
}

std::string replacement_target(const std::string& path) { return path; }

bool names_nothing(const std::string&) { return true; }

file_handle create_exclusive(const std::string& name, const output_kind*, bool& taken) {
    const std::wstring wide = widen(name);
    // Shared for deletion, so that Ctrl-C can remove it while it is open.
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    taken = handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
    if (handle == INVALID_HANDLE_VALUE) return {};
    file_handle file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY));
    if (!file) {
        ::CloseHandle(handle);
        ::DeleteFileW(wide.c_str());
    }
    return file;
}

bool truncate_file(const file_handle& file) { return ::_chsize_s(file.fd(), 0) == 0; }

file_handle create_or_truncate(const std::string& path) {
    return file_handle(open_binary(path, _O_WRONLY | _O_CREAT | _O_TRUNC));
}

std::optional<std::size_t> write_some(const file_handle& file, const char* data, std::size_t size) {
    const int put = ::_write(file.fd(), data, static_cast<unsigned>(std::min(size, max_transfer)));
    if (put < 0) return std::nullopt;
    return static_cast<std::size_t>(put);
}

bool flush_to_disk(const file_handle& file) { return ::_commit(file.fd()) == 0; }

bool replace_file(const std::string& temporary, const std::string& target) {
    return ::MoveFileExW(widen(temporary).c_str(), widen(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_file(const std::string& name) { ::DeleteFileW(widen(name).c_str()); }

}  // namespace platform::detail
