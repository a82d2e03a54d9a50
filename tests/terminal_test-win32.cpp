// Which standard streams take a rewritten line on Windows: a console's
// screen buffer, unless TERM is "dumb"; never a pipe, a file or NUL (which
// _isatty takes for a terminal), whatever TERM says.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/terminal.hpp"
#include "support.hpp"

namespace {

// Holds a CRT descriptor and closes it when the scope ends. It stays at -1, which the destructor
// skips, until the test assigns one.
struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::_close(fd);
    }
};

TEST(Terminal, SmartOnlyOnAConsoleWhoseTermIsNotDumb) {
    // Declared ahead of the calls that fill them, so that an ASSERT that returns early still
    // closes whatever was opened by then.
    descriptor pipe_read, pipe_write, file, null;
    int ends[2];
    ASSERT_EQ(::_pipe(ends, 4096, _O_BINARY), 0);
    pipe_read.fd = ends[0];
    pipe_write.fd = ends[1];
    test_support::temp_dir dir;
    file.fd = ::_wopen((dir / "file").wstring().c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
    null.fd = ::_open("NUL", _O_WRONLY);
    ASSERT_GE(file.fd, 0);
    ASSERT_GE(null.fd, 0);

    const struct {
        const char* stream;
        int fd;
        const char* term;
    } not_consoles[] = {
        {"a pipe", pipe_write.fd, nullptr}, {"a pipe", pipe_write.fd, "xterm"}, {"a file", file.fd, nullptr},
        {"NUL", null.fd, nullptr},
    };
    for (const auto& c : not_consoles) {
        EXPECT_FALSE(platform::is_smart_terminal(c.fd, c.term))
            << c.stream << " with TERM " << (c.term != nullptr ? std::string("=") + c.term : "unset");
    }

    // The console, where the test has one.
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // CONOUT$ names the console's own screen buffer even when standard output is redirected. The
    // query then confirms that the handle really answers as a screen buffer.
    if (console == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(console, &info) == 0) {
        // No descriptor owns the handle yet, so it has to be closed by hand before the skip
        // returns from the test.
        if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
        GTEST_SKIP() << "this process has no console to test on";
    }
    descriptor on_console;
    // From here the descriptor owns the handle: _close closes both, so a CloseHandle as well would
    // close it twice.
    on_console.fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(console), _O_WRONLY);
    ASSERT_GE(on_console.fd, 0);
    EXPECT_TRUE(platform::is_smart_terminal(on_console.fd, nullptr)) << "the console, TERM unset";
    EXPECT_TRUE(platform::is_smart_terminal(on_console.fd, "xterm")) << "the console, TERM=xterm";
    EXPECT_FALSE(platform::is_smart_terminal(on_console.fd, "dumb")) << "the console, TERM=dumb";
}

}  // namespace
