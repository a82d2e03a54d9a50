// The progress line of the built programs on a real terminal: pairup, whose
// input is a FIFO the test holds open past the wait before the line shows,
// with its messages on a pseudo-terminal or in a file, TERM set or not.
// The terminal keeps the messages alone, the line gone before the banner;
// with TERM=dumb, without TERM, or off a terminal, the messages' bytes are
// all there is; the data are the same everywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"
#include "terminal_screen.hpp"

extern char** environ;

namespace {

using test_support::temp_dir;

struct terminal_case {
    const char* name;
    const char* term;        // null: TERM unset
    bool on_a_terminal;      // the messages' stream is the pseudo-terminal, else a file
    bool data_on_standard_output;
    bool line_shown;
};

struct descriptor {
    int fd = -1;
    ~descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Everything the terminal has been given so far.
std::string drain(int master) {
    std::string bytes;
    char chunk[4096];
    pollfd ready{master, POLLIN, 0};
    while (::poll(&ready, 1, 200) > 0 && (ready.revents & POLLIN) != 0) {
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Writes the first half of `bytes` into the FIFO as soon as a reader has
// it open, the rest after `pause`.
void feed_slowly(const std::string& fifo, const std::string& bytes, std::chrono::milliseconds pause) {
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 1000; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const std::size_t half = bytes.size() / 2;
    const auto put = [fd](const char* data, std::size_t size) {
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    };
    put(bytes.data(), half);
    std::this_thread::sleep_for(pause);
    put(bytes.data() + half, bytes.size() - half);
    ::close(fd);
}

class ProgressOnATerminal : public testing::TestWithParam<terminal_case> {};

TEST_P(ProgressOnATerminal, LeavesTheMessagesAndTheData) {
    const terminal_case& c = GetParam();
    descriptor master, slave;
    master.fd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master.fd < 0 || ::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) {
        GTEST_SKIP() << "no pseudo-terminal to be had here";
    }
    slave.fd = ::open(::ptsname(master.fd), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave.fd, 0);
    // The bytes as the program writes them, no line breaks turned into CR LF.
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave.fd, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave.fd, TCSANOW, &raw), 0);

    temp_dir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<float> values(1000);
    std::vector<float> pairs;
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i) * 0.25f - 100.0f;
        pairs.insert(pairs.end(), {values[i], 0.0f});
    }

    // Everything is made before the fork: the child only redirects and execs.
    std::vector<std::string> args{PAIRUP_BIN, "b", "fifo", c.data_on_standard_output ? "-" : "out.bin"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "TERM=", 5) != 0) environment.emplace_back(*variable);
    }
    if (c.term != nullptr) environment.push_back(std::string("TERM=") + c.term);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string messages_file = (dir / "messages").string();
    const std::string data_file = (dir / "data").string();

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        const int messages = c.on_a_terminal ? slave.fd : ::open(messages_file.c_str(), O_WRONLY | O_CREAT, 0600);
        const int data = c.data_on_standard_output ? ::open(data_file.c_str(), O_WRONLY | O_CREAT, 0600) : -1;
        const int message_fd = c.data_on_standard_output ? 2 : 1;
        if (null < 0 || messages < 0 || ::dup2(null, 0) < 0 || ::dup2(messages, message_fd) < 0 ||
            (c.data_on_standard_output ? ::dup2(data, 1) : ::dup2(null, 2)) < 0 || ::chdir(dir.path.c_str()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    feed_slowly(fifo, test_support::le_floats(values), std::chrono::milliseconds(2500));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::string shown = c.on_a_terminal ? drain(master.fd) : test_support::read_file(messages_file);

    const std::string messages = "1000 real found in fifo\n"
                                 "\npairup " PROJECT_VERSION_TEXT " - real samples to complex sample files\n"
                                 "Free software under the MIT License, with no warranty.\n\n";
    if (c.line_shown) {
        EXPECT_NE(shown.find("\rpairup: converting, 100%"), std::string::npos) << shown;
        EXPECT_EQ(test_support::trimmed_screen_of(shown), test_support::screen_of(messages)) << shown;
        EXPECT_TRUE(shown.ends_with(messages.substr(messages.find('\n') + 1))) << shown;
    } else {
        EXPECT_EQ(shown, messages);
    }
    const std::string data = test_support::read_file(c.data_on_standard_output ? data_file : (dir / "out.bin").string());
    EXPECT_TRUE(data == test_support::le_floats(pairs)) << data.size() << " bytes of data";
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ProgressOnATerminal,
    testing::Values(terminal_case{"xterm", "xterm", true, false, true},
                    terminal_case{"xterm_data_on_standard_output", "xterm", true, true, true},
                    terminal_case{"dumb", "dumb", true, false, false},
                    terminal_case{"dumb_data_on_standard_output", "dumb", true, true, false},
                    terminal_case{"no_term", nullptr, true, false, false},
                    terminal_case{"a_file", "xterm", false, false, false},
                    terminal_case{"a_file_data_on_standard_output", "xterm", false, true, false}),
    [](const testing::TestParamInfo<terminal_case>& run) { return std::string(run.param.name); });

}  // namespace
