#pragma once
// What the user sees of a run, on one stream: its messages, and on a smart
// terminal (platform/terminal.hpp) a line under them that shows what a long
// run is doing (reading, pass k of n, writing) and how far it is, rewritten
// in place. The line is erased before every message, so that each message
// starts a line of its own and the last thing left on the terminal is the
// last message; it shows only once the run has taken longer than a moment.
// Elsewhere (a pipe, a file, TERM=dumb) the stream gets the messages' bytes
// and nothing else.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

class channel {
public:
    using clock = std::chrono::steady_clock;

    // Messages alone, on `out`.
    explicit channel(std::ostream& out);
    // Messages on `out`, and where `smart_terminal` the progress of
    // `program`, once `after` has passed since construction, changed at
    // most every few tenths of a second.
    channel(std::ostream& out, std::string program, bool smart_terminal,
            clock::duration after = std::chrono::seconds(2));
    ~channel();
    channel(const channel&) = delete;
    channel& operator=(const channel&) = delete;

    // Prints a message as it is, the progress line erased first, and
    // flushes it.
    channel& operator<<(std::string_view message);
    // False once anything could not be printed.
    explicit operator bool() const { return static_cast<bool>(out_); }

    // A new step of `total` units: "reading", "pass 2 of 3", "writing".
    void step(std::string what, std::uint64_t total);
    // `units` more of the step are done.
    void advance(std::uint64_t units);
    // Takes the line away; the next step or advance shows it again.
    void erase();

private:
    void show();

    std::ostream& out_;
    std::string program_;
    bool smart_terminal_ = false;
    clock::time_point start_;
    clock::duration after_{};
    clock::time_point shown_at_{};
    std::string what_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::size_t width_ = 0;  // of the line on the terminal, 0 when none is
};

}  // namespace platform
