/*
 * Keeps one status line on a terminal, rewritten in place. Starting a step and advancing it both
 * update the counts and then ask show() whether to print; erasing blanks the line. They share the
 * width of the printed line, where zero means that nothing is on screen.
 */
#include "samples/progress.hpp"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>

namespace samples {

namespace {
std::FILE* standard_error_if_terminal() {
#if defined(_WIN32)
    return ::_isatty(2) != 0 ? stderr : nullptr;
#else
    return ::isatty(2) != 0 ? stderr : nullptr;
#endif
}

constexpr auto refresh = std::chrono::milliseconds(250);
}  // namespace

progress::progress(std::string program, std::FILE* terminal, clock::duration after)
    : program_(std::move(program)), terminal_(terminal), start_(clock::now()), after_(after) {}

progress::progress(std::string program) : progress(std::move(program), standard_error_if_terminal()) {}

progress::~progress() { erase(); }

void progress::step(std::string what, std::uint64_t total) {
    what_ = std::move(what);
    total_ = total;
    done_ = 0;
    shown_at_ = {};  // a new step shows at once
    show();
}

void progress::advance(std::uint64_t units) {
    done_ = std::min(total_, done_ + units);
    show();
}

void progress::show() {
    if (terminal_ == nullptr) return;
    const auto now = clock::now();
    // Even a new step stays hidden until after_ has passed. A visible line waits out the refresh
    // interval unless the step is complete, so 100% is not held back.
    if (now - start_ < after_ || (width_ != 0 && now - shown_at_ < refresh && done_ != total_)) return;
    shown_at_ = now;
    const auto percent = total_ == 0 ? 100 : static_cast<unsigned>(done_ * 100 / total_);
    std::string line = program_ + ": " + what_ + ", " + std::to_string(percent) + "%";
    // Blanks over what is left of a longer line before.
    const std::size_t width = line.size();
    // A 17-character line after a 20-character one gets 3 blanks, and width_ then becomes 17.
    line.append(width_ > width ? width_ - width : 0, ' ');
    std::fprintf(terminal_, "\r%s", line.c_str());
    std::fflush(terminal_);
    width_ = width;
}

void progress::erase() {
    if (terminal_ == nullptr || width_ == 0) return;
    std::fprintf(terminal_, "\r%s\r", std::string(width_, ' ').c_str());
    std::fflush(terminal_);
    width_ = 0;
}

}  // namespace samples
