#pragma once
// Pieces the Windows files of platform/ share; not for use outside it.
// Names are UTF-8 in the programs and wide characters for the system.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <string>

#include "platform/file.hpp"

namespace platform::detail {

// _read and _write take an unsigned int count.
inline constexpr std::size_t max_transfer = std::size_t{1} << 30;

inline std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline int open_binary(const std::string& path, int flags) {
    return ::_wopen(widen(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

inline file_handle duplicate_standard(int fd) {
    const int copy = ::_dup(fd);
    if (copy >= 0) ::_setmode(copy, _O_BINARY);
    return file_handle(copy);
}

// The identity of an open file: its volume and its index on that volume.
inline bool identify(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetFileInformationByHandle(handle, &info);
}

}  // namespace platform::detail
