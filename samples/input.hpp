#pragma once
// The floats of an input file, read in the two passes of a run: counting,
// then, once the caller has allocated the buffer, loading. A regular file is
// read twice and nothing is held in between. Any other input (a pipe, a FIFO,
// standard input as "-") can be read only once: the counting pass reads it
// whole, holding its floats, and the loading pass copies them into the buffer.
// Both ways give the same count, the same errors and the same floats.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/scratch.hpp"
#include "samples/form.hpp"
#include "samples/text_reader.hpp"

namespace samples {

// A binary file that can be read twice: loading reads it again from the start.
struct binary_file {};

// A text file that can be read twice: where its numbers lie, part by part.
struct text_file {
    std::vector<text_part> parts;
};

// An input that can be read only once: its floats, in blocks of a fixed size,
// so that growing never copies what is held and never needs room for it twice.
// Beyond the memory it may take, what is held goes to scratch storage on
// disk, block after block, and only the block being filled stays in memory.
// A block of them: one huge page, so few blocks for a large input and little
// waste in the last one. One block stays in memory even when the rest is on disk.
inline constexpr std::size_t held_block_bytes = platform::huge_page_bytes;

class held_floats {
public:
    static constexpr std::size_t block_floats = held_block_bytes / sizeof(float);

    // Up to `most` bytes in memory; `name` is the input's, for the scratch's
    // messages. Counted only: the floats are read through one small piece of
    // memory and none is kept, for a run that has no room for them.
    explicit held_floats(std::uint64_t most = UINT64_MAX, std::string name = {}, bool counted_only = false)
        : most_(most), name_(std::move(name)), counted_only_(counted_only) {}

    // Room for a block of floats more, every block so far being full. Scratch
    // held in memory is no room beyond `most`: std::bad_alloc, as memory.
    std::span<float> room();
    // The first `count` floats of room() are held.
    void added(std::size_t count) { floats_ += count; }
    // The floats of the blocks held are `count`, the last block short.
    void set_floats(std::size_t count) { floats_ = count; }
    std::size_t floats() const { return floats_; }
    bool on_disk() const { return on_disk_.has_value(); }

    // Hands the first `count` floats over in order, in pieces of at most
    // `room(left)` floats (`room` gives where each goes, `take` that it was
    // filled), and gives back what is held as it goes. Blocks that a room
    // holds whole are copied on `threads`, a block each, so that the copies
    // and the first touches of the room's huge pages are shared, as when a
    // file is read in slices.
    template <class Room, class Take>
    void give_back(std::size_t count, int threads, Room room, Take take);

private:
    std::uint64_t most_;
    std::string name_;
    bool counted_only_;
    std::vector<float> passing_;  // what a count only reads into
    std::vector<platform::raw_pages<float>> blocks_;  // after those on disk
    std::size_t floats_ = 0;                          // in all
    std::optional<platform::scratch> on_disk_;
    std::size_t floats_on_disk_ = 0;
};

template <class Room, class Take>
void held_floats::give_back(std::size_t count, int threads, Room room, Take take) {
    if (counted_only_ && count != 0) throw std::bad_alloc();  // nothing was kept
    std::size_t left = count;
    // Read back a block at a time: in a memory cgroup, one read of the whole
    // buffer from the scratch's pages was killed for memory with those pages
    // clean and the buffer within the limit (8 MiB in 16 MiB, 32 MiB in 40
    // to 64 MiB); between reads of a block the kernel reclaims them.
    for (std::size_t at = 0; on_disk_ && at < floats_on_disk_ && left != 0;) {
        const std::span<float> into = room(std::min({left, floats_on_disk_ - at, block_floats}));
        on_disk_->read(at * sizeof(float), std::as_writable_bytes(into));
        take(into);
        at += into.size();
        left -= into.size();
    }
    const std::size_t in_memory = blocks_.size() * block_floats;
    for (std::size_t done = 0; done < in_memory && left != 0;) {
        const std::span<float> into = room(std::min(left, in_memory - done));
        const std::size_t first = done / block_floats;
        const std::size_t at = done % block_floats;
        const auto whole = static_cast<std::ptrdiff_t>(at == 0 ? into.size() / block_floats : 0);
        if (whole >= 2 && threads > 1) {
#pragma omp parallel for num_threads(threads) schedule(static, 1)
            for (std::ptrdiff_t k = 0; k < whole; ++k) {
                auto& block = blocks_[first + static_cast<std::size_t>(k)];
                std::copy_n(block.get(), block_floats, into.data() + static_cast<std::size_t>(k) * block_floats);
                block.reset();
            }
            const std::size_t copied = static_cast<std::size_t>(whole) * block_floats;
            take(into.first(copied));
            done += copied;
            left -= copied;
            continue;
        }
        const std::span<float> piece = into.first(std::min(into.size(), block_floats - at));
        std::copy_n(blocks_[first].get() + at, piece.size(), piece.data());
        take(piece);
        done += piece.size();
        left -= piece.size();
        if (done % block_floats == 0) blocks_[first].reset();
    }
    *this = held_floats(most_, name_, counted_only_);
}

// What the counting pass learned, for the loading pass.
struct counted_input {
    std::int64_t items = 0;   // records or values: the number on the count line
    std::int64_t floats = 0;  // the floats the input supplies, at most items × floats per item
    std::variant<binary_file, text_file, held_floats> source;
};

// Whether the floats of an input read once are kept for the loading pass, or
// only counted: for a run that is refused after its count line whatever the
// count, having no room even for the block being read.
enum class stream_floats { kept, counted_only };

// Text form: every number is a float and a last item may be short of floats;
// binary form: whole items of 4-byte little-endian floats, trailing bytes
// ignored. Throws "error opening file <path>" (text) or "file error: <path>"
// (binary) when the path cannot be opened, the text errors of the number
// grammar, and "error reading file <path>" on a read error. An input that
// can be read only once is held in memory up to `hold_in_memory` bytes, and
// beyond that on disk (scratch held in memory, on tmpfs, is no room beyond
// it); memory or disk for it may run out: std::bad_alloc.
counted_input count_input(const std::string& path, form f, int floats_per_item, int threads,
                          std::uint64_t hold_in_memory = UINT64_MAX, stream_floats keep = stream_floats::kept);

// True when loading reads the file again, which the caller then opens.
inline bool reads_file_again(const counted_input& counted) {
    return !std::holds_alternative<held_floats>(counted.source);
}

// Fills the first counted.floats floats of `into` (of counted.items × floats
// per item) and sets the rest to zero, from `file` (the
// input opened again, where reads_file_again) or from what was held. A file
// that no longer holds what was counted, or a read error, throws "error
// reading file <path>"; a text file that cannot be opened once more, "error
// opening file <path>".
void load_input(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                std::span<float> into, int threads);

// The same floats as load_input, the same errors, but handed to `take` in
// order a stretch at a time, each of exactly `stretch` floats but the last,
// so that no buffer of the whole input is needed: `total` floats in all,
// the input's counted.floats and then zeros (as load_input sets the rest).
// A stretch may be handed over before a read error further on is found.
// What was held is given back as it is handed over.
void load_input_in_stretches(const std::string& path, platform::file_handle file, form f, counted_input& counted,
                             std::size_t total, std::size_t stretch, int threads,
                             const std::function<void(std::span<float>)>& take);

}  // namespace samples
