/*
 * Feeds a text parser bytes from a stream, from one range of a shared file, or from memory,
 * through a window that data_, pos_ and end_ describe. An emptied window is replaced by refill,
 * while fill keeps the unread bytes and adds more behind them. Bytes fetched by read_ahead stay
 * apart until take_ahead joins them to the window, and both refill and fill take them before
 * reading further, which keeps the input in order.
 */
#include "samples/text_source.hpp"

#include <algorithm>
#include <cstring>

#include "text/grammar.hpp"

namespace samples {

text_source::text_source(platform::file_handle file, int threads)
    : file_(std::move(file)),
      buffer_(platform::allocate_work_area(stream_source_bytes(threads))),
      window_size_(window_bytes),
      window_(buffer_.get()),
      spare_(buffer_.get() + window_bytes),
      data_(window_) {}

// The file is borrowed, so it must outlive this object, as must the window. With no spare window,
// may_read_ahead is false here.
text_source::text_source(const platform::file_handle& file, std::int64_t begin, std::int64_t end, std::span<char> window)
    : part_of_(&file), next_(begin), stop_(end), window_size_(window.size()), window_(window.data()), data_(window_) {}

std::optional<std::size_t> text_source::read_more(std::span<char> into) {
    if (part_of_ == nullptr) return platform::read_fully(file_, std::as_writable_bytes(into));
    const auto left = static_cast<std::size_t>(std::max<std::int64_t>(0, stop_ - next_));
    const auto got = platform::read_at(*part_of_, next_, std::as_writable_bytes(into.first(std::min(left, into.size()))));
    if (got) next_ += static_cast<std::int64_t>(*got);
    return got;
}

std::span<float> text_source::scratch() const {
    if (!buffer_) return {};
    return {reinterpret_cast<float*>(buffer_.get() + 2 * window_bytes),
            (buffer_.get_deleter().bytes - 2 * window_bytes) / sizeof(float)};
}

text_source::text_source(std::span<const char> text)
    : data_(text.data()), end_(text.size()), at_end_(true) {}

// Called with the window used up, so take_ahead has nothing to carry over. Text in memory starts
// with at_end_ set and never reaches the read, which would need a window.
int text_source::refill() {
    if (ahead_pending_) {
        take_ahead();
        return pos_ < end_ ? static_cast<unsigned char>(data_[pos_]) : -1;
    }
    if (at_end_) return -1;
    const auto got = read_more({window_, window_size_});
    if (!got || *got == 0) {
        at_end_ = true;
        read_failed_ = !got;
        return -1;
    }
    pos_ = 0;
    end_ = *got;
    return static_cast<unsigned char>(window_[0]);
}

void text_source::fill(std::size_t bytes) {
    while (ahead_pending_ && end_ - pos_ < bytes) take_ahead();
    if (at_end_ || end_ - pos_ >= bytes) return;
    std::memmove(window_, window_ + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    const auto room = std::span(window_, window_size_).subspan(end_);
    const auto got = read_more(room);
    if (!got) {
        at_end_ = true;
        read_failed_ = true;
        drop_cut_token();
        return;
    }
    // read_fully stops short only at the end of the file.
    at_end_ = *got < room.size();
    end_ += *got;
}

bool text_source::may_read_ahead() const { return spare_ != nullptr && !ahead_pending_ && !at_end_; }

// Touches only the spare window and the ahead_ fields; end and failure are held back there, since
// the current window still has bytes to parse.
void text_source::read_ahead() {
    const auto got = read_more({spare_ + carry_bytes, read_buffer_bytes});
    ahead_bytes_ = got.value_or(0);
    ahead_failed_ = !got;
    ahead_ends_file_ = !got || *got < read_buffer_bytes;
    ahead_pending_ = true;
}

void text_source::take_ahead() {
    const std::size_t left = end_ - pos_;
    char* const ahead = spare_ + carry_bytes;
    if (left <= carry_bytes) {
        // The usual case: what is left goes in front of the bytes read ahead,
        // and the spare window becomes the window.
        std::memcpy(ahead - left, window_ + pos_, left);
        std::swap(window_, spare_);
        data_ = window_;
        // With 100 bytes left, they land just before offset 4096: pos_ becomes 3996 and the text
        // runs on unbroken.
        pos_ = carry_bytes - left;
        end_ = carry_bytes + ahead_bytes_;
    } else {
        // More is left (reading stopped early in the window): the bytes read
        // ahead follow it in the window as far as they fit, the rest later.
        std::memmove(window_, window_ + pos_, left);
        // With 10 KiB left and 500 KiB ahead, 494 KiB fit in the 504 KiB window; the other 6 KiB
        // move to the front and stay pending.
        const std::size_t fits = std::min(ahead_bytes_, window_size_ - left);
        std::memcpy(window_ + left, ahead, fits);
        pos_ = 0;
        end_ = left + fits;
        if (fits < ahead_bytes_) {
            std::memmove(ahead, ahead + fits, ahead_bytes_ - fits);
            ahead_bytes_ -= fits;
            return;
        }
    }
    ahead_pending_ = false;
    at_end_ = ahead_ends_file_;
    read_failed_ = ahead_failed_;
    if (read_failed_) drop_cut_token();
}

// A window ending in "12 34" is cut to "12 ", as more digits might have followed; without white
// space it becomes empty.
void text_source::drop_cut_token() {
    while (end_ > pos_ && !text::is_space(data_[end_ - 1])) --end_;
}

}  // namespace samples
