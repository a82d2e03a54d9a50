// A terminal on Windows is a console's screen buffer; _isatty would say yes
// for NUL and any other character device too. The console sets no TERM, so
// only a TERM of "dumb" turns the rewritten line off, as ninja does.
#include "platform/terminal.hpp"
#include "platform/win32.hpp"

namespace platform::detail {

const bool terminal_without_term_is_smart = true;

bool is_terminal(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleScreenBufferInfo(handle, &info) != 0;
}

}  // namespace platform::detail
