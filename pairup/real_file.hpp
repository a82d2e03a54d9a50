#pragma once
// Real sample files: one float per value. Text form: numbers separated by
// white space, as in complex sample files. Binary form: 4-byte little-endian
// floats back to back; trailing bytes fewer than 4 are ignored. Read in two
// passes: count_reals sizes the buffer, load_reals fills it. `threads` is the
// team the text is read and written with.
#include <cstdint>
#include <span>
#include <string>

#include "samples/form.hpp"
#include "samples/input.hpp"

namespace pairup {

// The number of values in the file, as `items`.
samples::counted_input count_reals(const std::string& path, samples::form f, int threads);

// Fills `buffer` (zero-filled, of counted.items values) from the file.
void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads);

// Writes each value v as the complex record (v, 0), byte for byte as the
// complex sample file writer would, straight from the buffer of reals.
void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads);

}  // namespace pairup
