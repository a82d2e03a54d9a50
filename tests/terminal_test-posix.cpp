// Which standard streams take a rewritten line on POSIX systems: a terminal
// (here a pseudo-terminal) whose TERM is set and not "dumb"; never a pipe,
// a file or a device that is not a terminal, whatever TERM says.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/terminal.hpp"
#include "support.hpp"

namespace {

struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(Terminal, SmartOnlyOnATerminalWhoseTermIsNotDumb) {
    descriptor master, slave, pipe_read, pipe_write, file, null;
    master.fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) {
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    }
    slave.fd = ::open(::ptsname(master.fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave.fd, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    pipe_read.fd = ends[0];
    pipe_write.fd = ends[1];
    test_support::temp_dir dir;
    file.fd = ::open((dir / "file").c_str(), O_WRONLY | O_CREAT, 0600);
    null.fd = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(file.fd, 0);
    ASSERT_GE(null.fd, 0);

    const struct {
        const char* stream;
        int fd;
        const char* term;
        bool smart;
    } cases[] = {
        {"a terminal", slave.fd, "xterm-256color", true},
        {"a terminal", slave.fd, "linux", true},
        {"a terminal", slave.fd, "", true},  // set, if empty: as ninja has it
        {"a terminal", slave.fd, "dumb", false},
        {"a terminal", slave.fd, nullptr, false},
        {"a pipe", pipe_write.fd, "xterm", false},
        {"a file", file.fd, "xterm", false},
        {"/dev/null", null.fd, "xterm", false},
        {"a closed descriptor", 1000, "xterm", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_smart_terminal(c.fd, c.term), c.smart)
            << c.stream << " with TERM " << (c.term != nullptr ? std::string("=") + c.term : "unset");
    }
}

}  // namespace
