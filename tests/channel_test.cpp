// The channel of what the user sees: on a smart terminal the progress line
// under the messages, erased before each message, so that the terminal
// keeps exactly the messages; elsewhere the messages' bytes and nothing
// else. Checked on a stream that stands for the terminal, and with both
// programs' runs printing through it.
#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "pairup/run.hpp"
#include "platform/error.hpp"
#include "spektra/run.hpp"
#include "support.hpp"
#include "terminal_screen.hpp"

namespace {

using platform::channel;
using test_support::screen_of;
using test_support::trimmed_screen_of;

constexpr auto at_once = std::chrono::seconds(0);
constexpr std::uint64_t mib = std::uint64_t{1} << 20;

const std::string count_line = "4 COMPLEX found in in.bin\n";
const std::string banner = "\nspektra 1.0.0 - radix-2 FFT of complex sample files\nFree software.\n\n";

// A run's worth of steps between its messages.
void long_run(channel& out) {
    out << count_line;
    out.step("reading", 4);
    out.advance(1);
    out.advance(3);
    out << "performing FFT\n";
    out.step("pass 1 of 2", 10);
    out.advance(10);
    out.step("pass 2 of 2", 10);
    out.advance(10);
    out.step("writing", 2);
    out.advance(2);
    out << banner;
}

TEST(Channel, OnASmartTerminalTheLineIsErasedBeforeEachMessage) {
    std::ostringstream terminal;
    {
        channel out(terminal, "spektra", true, at_once);
        long_run(out);
    }
    const std::string text = terminal.str();
    for (const char* line : {"spektra: reading, 0%", "spektra: reading, 100%", "spektra: pass 1 of 2, 0%",
                             "spektra: pass 2 of 2, 100%", "spektra: writing, 100%"}) {
        EXPECT_NE(text.find(std::string("\r") + line), std::string::npos) << line << " in " << text;
    }
    // What stays on the terminal is the messages, each from the start of its
    // line; the banner is the last thing printed.
    EXPECT_EQ(trimmed_screen_of(text), screen_of(count_line + "performing FFT\n" + banner)) << text;
    EXPECT_TRUE(text.ends_with(banner));
}

TEST(Channel, ElsewhereTheStreamGetsTheMessagesAlone) {
    const struct {
        const char* what;
        std::function<void(std::ostringstream&, const std::function<void(channel&)>&)> make;
    } cases[] = {
        {"not a smart terminal",
         [](std::ostringstream& s, const auto& use) { channel out(s, "spektra", false, at_once); use(out); }},
        {"a run shorter than the wait",
         [](std::ostringstream& s, const auto& use) { channel out(s, "spektra", true, std::chrono::hours(1)); use(out); }},
        {"messages alone", [](std::ostringstream& s, const auto& use) { channel out(s); use(out); }},
    };
    for (const auto& c : cases) {
        std::ostringstream stream;
        c.make(stream, long_run);
        EXPECT_EQ(stream.str(), count_line + "performing FFT\n" + banner) << c.what;
    }
}

TEST(Channel, AShorterLineCoversALongerOneAndTheEndErasesTheLine) {
    std::ostringstream terminal;
    {
        channel out(terminal, "spektra", true, at_once);
        out.step("pass 10 of 12", 4);
        out.advance(4);
        out.step("writing", 4);
        EXPECT_EQ(trimmed_screen_of(terminal.str()), std::vector<std::string>{"spektra: writing, 0%"});
        out.erase();
        EXPECT_EQ(trimmed_screen_of(terminal.str()), std::vector<std::string>{""});
        out.advance(4);  // shows it again
        EXPECT_EQ(trimmed_screen_of(terminal.str()), std::vector<std::string>{"spektra: writing, 100%"});
    }
    // A run that ends without a last message leaves the line blank, the
    // cursor at its start.
    EXPECT_EQ(trimmed_screen_of(terminal.str()), std::vector<std::string>{""});
    EXPECT_TRUE(terminal.str().ends_with(" \r"));
}

TEST(Channel, AStreamThatFailsMakesTheChannelFalse) {
    std::ostringstream stream;
    channel out(stream, "pairup", true, at_once);
    out << "3 real found in in.txt\n";
    EXPECT_TRUE(out);
    stream.setstate(std::ios::badbit);
    out.step("converting", 3);
    out << "the banner\n";
    EXPECT_FALSE(out);
}

std::string random_binary(std::size_t floats, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    std::vector<float> values(floats);
    for (float& v : values) v = part(random);
    return test_support::le_floats(values);
}

// What a run printed on a channel, its failure message last as the
// programs' entry prints it.
template <class Run>
std::string printed(Run run, std::span<const std::string> args, std::uint64_t budget, bool smart_terminal) {
    std::ostringstream stream;
    {
        channel out(stream, "run", smart_terminal, at_once);
        try {
            run(args, out, host::limits{test_support::team_size, budget});
        } catch (const platform::error& e) {
            out << e.what();
        } catch (const std::bad_alloc&) {
            out << "no memory\n";
        }
    }
    return stream.str();
}

// Both programs through a terminal's channel: each progress line they show
// is gone before the next message, the failure message and the banner
// included; the terminal then holds what a pipe would have been given.
TEST(Channel, TheProgramsRunsLeaveTheTerminalWithTheirMessages) {
    test_support::temp_dir dir;
    const std::string in = (dir / "in.bin").string();
    test_support::write_file(in, random_binary(2 << 19, 1));  // 2^19 records: two passes in 3 MiB
    const std::string out = (dir / "out").string();
    const std::string banner_end = "Free software under the MIT License, with no warranty.\n\n";
    const struct {
        void (*run)(std::span<const std::string>, channel&, const host::limits&);
        std::vector<std::string> args;
        std::uint64_t budget;
        std::vector<std::string> shown;  // progress lines the run shows, among others
        std::string last;                // how its last message ends
    } cases[] = {
        {spektra::run, {"-1", "b", in, out}, 3 * mib,
         {"run: reading, 100%", "run: pass 1 of 2, 100%", "run: pass 2 of 2, 100%"}, banner_end},
        {pairup::run, {"b", in, out}, host::unlimited, {"run: converting, 100%"}, banner_end},
#if !defined(_WIN32)
        // Not its own scratch: written from scratch of its own.
        {spektra::run, {"1", "b", in, "/dev/null"}, 3 * mib, {"run: pass 2 of 2, 100%", "run: writing, 100%"},
         banner_end},
        // A failure to write, after a progress line was shown.
        {spektra::run, {"-1", "b", in, "/dev/full"}, 3 * mib, {"run: pass 2 of 2, 100%"},
         "error writing file /dev/full\n"},
        {pairup::run, {"b", in, "/dev/full"}, host::unlimited, {"run: converting, "}, "error writing file /dev/full\n"},
#endif
    };
    for (const auto& c : cases) {
        const std::string what = c.args[0] + " " + c.args[1] + " ... " + c.args.back();
        const std::string on_a_pipe = printed(c.run, c.args, c.budget, false);
        const std::string on_a_terminal = printed(c.run, c.args, c.budget, true);
        ASSERT_NE(on_a_pipe.find(" found in "), std::string::npos) << what << ": " << on_a_pipe;
        for (const std::string& line : c.shown) {
            EXPECT_NE(on_a_terminal.find("\r" + line), std::string::npos) << what << ": no " << line;
        }
        EXPECT_EQ(trimmed_screen_of(on_a_terminal), screen_of(on_a_pipe)) << what;
        EXPECT_TRUE(on_a_pipe.ends_with(c.last)) << what << ": " << on_a_pipe;
        EXPECT_TRUE(on_a_terminal.ends_with(c.last)) << what;
    }
}

}  // namespace
