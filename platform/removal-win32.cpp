#include "platform/removal.hpp"

#include <cwchar>

#include "platform/win32.hpp"

namespace platform {

namespace {
// The file to remove, for the console handler, which runs on a thread of
// its own at any moment.
constexpr std::size_t max_pending_name = 32768;
wchar_t pending_name[max_pending_name];
volatile LONG pending = 0;

// The file goes, then the default handler ends the process as it would have anyway.
BOOL WINAPI remove_pending(DWORD) {
    if (pending) ::DeleteFileW(pending_name);
    return FALSE;
}
}  // namespace

bool remove_on_signal(const std::string& name) {
    const std::wstring wide = detail::widen(name);
    if (wide.size() >= max_pending_name) return false;
    std::wmemcpy(pending_name, wide.c_str(), wide.size() + 1);
    ::SetConsoleCtrlHandler(remove_pending, TRUE);
    pending = 1;
    return true;
}

void forget_removal() {
    pending = 0;
    ::SetConsoleCtrlHandler(remove_pending, FALSE);
}

held_signals::held_signals() = default;
held_signals::~held_signals() = default;

}  // namespace platform
