#pragma once
// The bytes of one text input, buffered in windows, with the line reached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace samples {

// The window: room for what is left of the window before it, then one read's
// bytes. The two windows, and the numbers of one window cut among the
// threads, fill one huge page.
inline constexpr std::size_t carry_bytes = 4 * 1024;
inline constexpr std::size_t read_buffer_bytes = 500 * 1024;
inline constexpr std::size_t window_bytes = carry_bytes + read_buffer_bytes;

// A number takes a byte, and every further one at least two (a separator and
// a digit, or a sign or point and a digit): at most this many in `bytes`.
inline constexpr std::size_t most_numbers(std::size_t bytes) { return bytes / 2 + 1; }

// The memory of a text_source over a stream read by `threads` threads: two
// windows, and room beside them for the numbers of a window cut among them.
inline constexpr std::size_t stream_source_bytes(int threads) {
    return 2 * window_bytes + sizeof(float) * (most_numbers(window_bytes) + static_cast<std::size_t>(threads > 1 ? threads : 1));
}

static_assert(2 * window_bytes + sizeof(float) * most_numbers(window_bytes) <= platform::huge_page_bytes,
              "two windows and one window's numbers fit one huge page");

// Buffered byte stream over one input file, with the line it has reached.
// Readers may also work on the buffered bytes directly: the window is what is
// buffered from the current position on, and fill() makes it longer.
class text_source {
public:
    // `threads` sizes the room beside the window for a window's numbers cut
    // among that many threads.
    text_source(platform::file_handle file, int threads);
    // Text already in memory, read as a whole file of its own: a part of a
    // larger file that a thread reads apart from the rest.
    explicit text_source(std::span<const char> text);
    // Bytes `begin` to `end` of a regular file, read as a whole file of its
    // own through `window` with positioned reads: a part of the file that a
    // thread reads while others read theirs.
    text_source(const platform::file_handle& file, std::int64_t begin, std::int64_t end, std::span<char> window);

    // The next byte, or -1 at the end of the file or after a read error.
    int peek() { return pos_ < end_ ? static_cast<unsigned char>(data_[pos_]) : refill(); }
    void advance() { ++pos_; }
    bool read_failed() const { return read_failed_; }

    const char* window_begin() const { return data_ + pos_; }
    const char* window_end() const { return data_ + end_; }
    // Moves the position to `to`, a place in the current window.
    void move_to(const char* to) { pos_ = static_cast<std::size_t>(to - data_); }
    // Reads more so that at least `bytes` bytes are buffered from the current
    // position, unless the file ends first; earlier bytes are dropped. After
    // a failed read the window can be shorter than before (drop_cut_token).
    void fill(std::size_t bytes);
    // True when the window holds everything that is left of the file.
    bool window_is_last() const { return at_end_; }
    // Memory beside the window where a reader may hold numbers before it
    // puts them in place; empty for text in memory.
    std::span<float> scratch() const;
    // Whether read_ahead() may be called: a file with more to read and
    // nothing read ahead yet.
    bool may_read_ahead() const;
    // Reads the file's next bytes into a second window, leaving the window
    // and the position as they are, so that one thread can read the file
    // while others read the window; the reading goes on into those bytes.
    void read_ahead();

    std::int64_t line = 1;  // 1-based line of the next byte

private:
    int refill();
    std::optional<std::size_t> read_more(std::span<char> into);
    // Puts the bytes read ahead after what is left of the window.
    void take_ahead();
    // After a failed read the window may end inside a token whose rest was
    // never read: the window then ends at its last white space, so that the
    // reading meets the read error there instead of judging part of a number.
    void drop_cut_token();

    platform::file_handle file_;
    const platform::file_handle* part_of_ = nullptr;  // the file a part is read from
    std::int64_t next_ = 0;  // in that file, the next byte to read and where the part ends
    std::int64_t stop_ = 0;
    platform::work_area buffer_;  // two windows, then room for scratch()
    std::size_t window_size_ = 0;
    char* window_ = nullptr;
    char* spare_ = nullptr;  // the other window, where read_ahead() reads
    const char* data_ = nullptr;  // the window, or the text in memory
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;  // of the file, in the window
    bool read_failed_ = false;
    std::size_t ahead_bytes_ = 0;
    bool ahead_pending_ = false;
    bool ahead_ends_file_ = false;
    bool ahead_failed_ = false;
};

}  // namespace samples
