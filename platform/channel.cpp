/*
 * Writes messages and a progress line, rewritten in place, to one stream. step() and advance()
 * update the counts and call show(), which decides whether to draw. width_ records how much of the
 * line is on the terminal, so that erase() can blank it before a message.
 */
#include "platform/channel.hpp"

#include <algorithm>

namespace platform {

namespace {
constexpr auto refresh = std::chrono::milliseconds(250);
}  // namespace

channel::channel(std::ostream& out) : out_(out) {}

channel::channel(std::ostream& out, std::string program, bool smart_terminal, clock::duration after)
    : out_(out), program_(std::move(program)), smart_terminal_(smart_terminal), start_(clock::now()), after_(after) {}

channel::~channel() { erase(); }

channel& channel::operator<<(std::string_view message) {
    erase();
    out_.write(message.data(), static_cast<std::streamsize>(message.size()));
    out_.flush();
    return *this;
}

void channel::step(std::string what, std::uint64_t total) {
    what_ = std::move(what);
    total_ = total;
    done_ = 0;
    shown_at_ = {};  // a new step shows at once
    show();
}

void channel::advance(std::uint64_t units) {
    done_ = std::min(total_, done_ + units);
    show();
}

void channel::show() {
    if (!smart_terminal_) return;
    const auto now = clock::now();
    // Nothing is drawn until after_ has passed. A line already up is redrawn after 250 ms at the
    // soonest, except that a completed step shows at once.
    if (now - start_ < after_ || (width_ != 0 && now - shown_at_ < refresh && done_ != total_)) return;
    shown_at_ = now;
    // A step of no units counts as complete, which also avoids a division by zero.
    const auto percent = total_ == 0 ? 100 : static_cast<unsigned>(done_ * 100 / total_);
    std::string line = "\r" + program_ + ": " + what_ + ", " + std::to_string(percent) + "%";
    // Blanks over what is left of a longer line before.
    const std::size_t width = line.size() - 1;
    // A line of 30 columns over one of 32 gets two blanks.
    line.append(width_ > width ? width_ - width : 0, ' ');
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.flush();
    width_ = width;
}

void channel::erase() {
    if (width_ == 0) return;
    // For a width of 20 this is a return, 20 blanks and a return, leaving the cursor at the line's
    // start.
    std::string blank(width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    out_.write(blank.data(), static_cast<std::streamsize>(blank.size()));
    out_.flush();
    width_ = 0;
}

}  // namespace platform
