#pragma once
// A line on standard error that shows what a long run is doing (reading,
// pass k of n, writing) and how far it is, rewritten in place and erased at
// the end. Only on a terminal, and only once the run has taken longer than
// a moment: scripts, pipes and files see the same bytes as ever.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace samples {

class progress {
public:
    using clock = std::chrono::steady_clock;

    // Shows nothing unless `terminal` is not null; then the line appears
    // once `after` has passed since construction, and changes at most every
    // few tenths of a second.
    progress(std::string program, std::FILE* terminal, clock::duration after = std::chrono::seconds(2));
    // For a run of `program`: on standard error where it is a terminal.
    explicit progress(std::string program);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // A new step of `total` units: "reading", "pass 2 of 3", "writing".
    void step(std::string what, std::uint64_t total);
    // `units` more of the step are done.
    void advance(std::uint64_t units);
    // Takes the line away, so that a message can be printed; the next
    // advance shows it again.
    void erase();

private:
    void show();

    std::string program_;
    std::FILE* terminal_;
    clock::time_point start_;
    clock::duration after_;
    clock::time_point shown_at_{};
    std::string what_;
    std::uint64_t total_ = 0;
    std::uint64_t done_ = 0;
    std::size_t width_ = 0;  // of the line on the terminal, 0 when none is
};

}  // namespace samples
