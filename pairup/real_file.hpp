#pragma once
// Real sample files: one float per value. Text form ('a'): numbers separated
// by white space, as in complex sample files. Binary form (any other letter):
// 4-byte little-endian floats back to back; trailing bytes fewer than 4 are
// ignored. Read twice: count_reals sizes the buffer, load_reals fills it.
#include <cstdint>
#include <span>
#include <string>

namespace pairup {

std::int64_t count_reals(const std::string& path, char format);

// Fills `buffer` (zero-filled, sized by count_reals) from the file.
void load_reals(const std::string& path, char format, std::span<float> buffer);

// Writes each value v as the complex record (v, 0), byte for byte as the
// complex sample file writer would, straight from the buffer of reals.
void save_pairs(const std::string& path, char format, std::span<const float> buffer);

}  // namespace pairup
