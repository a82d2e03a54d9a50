// Windows file access: UTF-8 names opened by their wide-character form, every
// file in binary mode.
#include "platform/file.hpp"

#include <algorithm>

#include "platform/win32.hpp"

namespace platform {

namespace {
using detail::duplicate_standard;
using detail::identify;
using detail::is_standard_stream;
using detail::max_transfer;
using detail::open_binary;
using detail::widen;

// The volume's serial number and both halves of the file index must agree, so two names of one
// file, such as hard links, compare equal.
bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool file_handle::close() {
    if (fd_ < 0) return true;
    const int result = ::_close(fd_);
    // Cleared even when _close fails, so that a second close() does nothing and returns true.
    fd_ = -1;
    return result == 0;
}

file_handle open_for_reading(const std::string& path) {
    file_handle file = is_standard_stream(path) ? duplicate_standard(0) : file_handle(open_binary(path, _O_RDONLY));
    struct _stat64 info;
    // A directory, or a descriptor whose status cannot be had, gives an empty handle, the same
    // result as a failed open.
    if (file && (::_fstat64(file.fd(), &info) != 0 || (info.st_mode & _S_IFMT) == _S_IFDIR)) return {};
    return file;
}

std::optional<detail::file_status> detail::status_of(const file_handle& file) {
    struct _stat64 info;
    if (::_fstat64(file.fd(), &info) != 0) return std::nullopt;
    return file_status{(info.st_mode & _S_IFMT) == _S_IFREG, static_cast<std::int64_t>(info.st_size)};
}

// A count below the size asked for means that the file ended. An error gives an empty result, and
// the bytes read before it are not reported.
std::optional<std::size_t> read_fully(const file_handle& file, std::span<std::byte> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        // _read takes an unsigned count and returns an int, so a large request is made in pieces
        // of at most max_transfer.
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
        // The 64-bit position is split in two: 0x100000005 gives Offset 5 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        const auto want = static_cast<DWORD>(std::min(into.size() - done, max_transfer));
        if (!::ReadFile(handle, into.data() + done, want, &got, &where)) {
            // With an explicit offset, a read that starts at the end of the file fails with this
            // code. It is the normal end, and what was read so far is returned.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return std::nullopt;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The identity of the file `path` names, or of the standard stream `standard` for "-".
static bool identify_path(const std::string& path, DWORD standard, BY_HANDLE_FILE_INFORMATION& info) {
    if (is_standard_stream(path)) return identify(::GetStdHandle(standard), info);
    // Access 0 asks for the file's attributes only, neither reading nor writing its data, and the
    // full sharing mode tolerates other open handles. FILE_FLAG_BACKUP_SEMANTICS is what lets a
    // directory be opened as well.
    const HANDLE named = ::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    const bool known = identify(named, info);
    if (named != INVALID_HANDLE_VALUE) ::CloseHandle(named);
    return known;
}

bool is_standard_output(const std::string& path) {
    if (is_standard_stream(path)) return true;
    BY_HANDLE_FILE_INFORMATION output;
    BY_HANDLE_FILE_INFORMATION info;
    // A path to the file that standard output is redirected to counts as standard output too.
    // Where either identity cannot be had, the answer is false.
    return identify(::GetStdHandle(STD_OUTPUT_HANDLE), output) && identify_path(path, STD_OUTPUT_HANDLE, info) &&
           same_file(output, info);
}

// False also when either side cannot be identified, as with an output that does not exist yet.
bool output_reaches_input(const std::string& output, const std::string& input) {
    BY_HANDLE_FILE_INFORMATION out;
    BY_HANDLE_FILE_INFORMATION in;
    return identify_path(output, STD_OUTPUT_HANDLE, out) && identify_path(input, STD_INPUT_HANDLE, in) &&
           same_file(out, in);
}

}  // namespace platform
