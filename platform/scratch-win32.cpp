#include "platform/scratch.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <new>
#include <string>

#include "platform/error.hpp"
#include "platform/win32.hpp"

namespace platform {

namespace {

// One WriteFile moves at most this much.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

HANDLE handle_of(const file_handle& file) { return reinterpret_cast<HANDLE>(::_get_osfhandle(file.fd())); }

}  // namespace

bool detail::is_no_room(int error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

bool detail::reserve_scratch(const file_handle& file, std::uint64_t bytes) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(bytes);
    const HANDLE handle = handle_of(file);
    return ::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
}

int detail::write_at(const file_handle& file, std::uint64_t offset, std::span<const std::byte> bytes) {
    const HANDLE handle = handle_of(file);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::uint64_t at = offset + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD put = 0;
        const auto want = static_cast<DWORD>(std::min(bytes.size() - done, max_transfer));
        if (!::WriteFile(handle, bytes.data() + done, want, &put, &where)) {
            const DWORD failure = ::GetLastError();
            return failure != 0 ? static_cast<int>(failure) : ERROR_WRITE_FAULT;
        }
        if (put == 0) return ERROR_DISK_FULL;
        done += put;
    }
    return 0;
}

// A new file that the system deletes when its last handle closes, however
// the process ends.
file_handle detail::nameless_file(const std::string& in) {
    std::wstring dir;
    if (in.empty()) {
        wchar_t temporary[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, temporary);
        if (length == 0 || length > MAX_PATH) return {};
        dir = temporary;
    } else {
        dir = widen(in);
        if (dir.back() != L'\\' && dir.back() != L'/' && dir.back() != L':') dir += L'\\';
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string suffix = detail::temporary_name_for("spektra-scratch", "/\\:");
        std::wstring name = dir;
        name.append(suffix.begin(), suffix.end());
        const HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return {};
        }
        file_handle file(::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY));
        if (!file) ::CloseHandle(handle);
        return file;
    }
    return {};
}

// Windows has no file system held in memory that a process is charged for.
bool detail::held_in_memory(const file_handle&) { return false; }
bool in_memory_file_system(const std::string&) { return false; }

// The temporary file of an output is opened for writing only here: the
// scratch is a file of its own.
std::optional<scratch> scratch::of_output(output_writer&, std::uint64_t, std::uint64_t, std::string) {
    return std::nullopt;
}

// No output's file is held in memory here.
std::optional<mapped_output> mapped_output::of(output_writer&, std::uint64_t, int) { return std::nullopt; }

mapped_output::~mapped_output() = default;

}  // namespace platform
