#pragma once
// The floats of an input file, read in the two passes of a run: counting,
// then, once the caller has allocated the buffer, loading. A regular file is
// read twice and nothing is held in between. Any other input (a pipe, a FIFO,
// standard input as "-") can be read only once: the counting pass reads it
// whole, holding its floats, and the loading pass copies them into the buffer.
// Both ways give the same count, the same errors and the same floats.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "samples/buffer.hpp"
#include "samples/text_number.hpp"

namespace samples {

// Floats in blocks of a fixed size, so that growing never copies what is held
// and never needs room for it twice.
struct held_floats {
    std::vector<raw_pages<float>> blocks;
    std::size_t floats = 0;
};

// What the counting pass learned, for the loading pass.
struct counted_input {
    std::int64_t items = 0;   // records or values: the number on the count line
    std::int64_t floats = 0;  // the floats the input supplies, at most items × floats per item
    std::optional<held_floats> held;  // an input that can be read only once: its floats
    std::vector<text_part> parts;     // a text file that can be read twice: where its numbers lie
};

// Text form ('a'): every number is a float and a last item may be short of
// floats; any other letter: the binary form, whole items of 4-byte
// little-endian floats, trailing bytes ignored. Throws "error opening file
// <path>" (text) or "file error: <path>" (binary) when the path cannot be
// opened, the text errors of the number grammar, and "error reading file
// <path>" on a read error. Memory for a held input may run out: std::bad_alloc.
counted_input count_input(const std::string& path, char format, int floats_per_item);

// Fills the first counted.floats floats of `into` (zero-filled, of
// counted.items × floats per item) and leaves the rest zero. A file that no
// longer holds what was counted, or a read error, throws "error reading file
// <path>"; a file that cannot be opened again, "error opening file <path>"
// (text) or `binary_open_failure` and the path (binary).
void load_input(const std::string& path, char format, counted_input& counted, std::span<float> into,
                const std::string& binary_open_failure);

}  // namespace samples
