#pragma once
// Real sample files: one float per value. Text form: numbers separated by
// white space, as in complex sample files. Binary form: 4-byte little-endian
// floats back to back; trailing bytes fewer than 4 are ignored. Read in two
// passes: count_reals sizes the buffer, load_reals fills it. `threads` is the
// team the text is read and written with.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file.hpp"
#include "platform/output.hpp"
#include "samples/form.hpp"
#include "samples/input.hpp"
#include "samples/progress.hpp"

namespace pairup {

// The number of values in the file, as `items`. A stream is held in memory
// up to `hold_in_memory` bytes, beyond that on disk.
samples::counted_input count_reals(const std::string& path, samples::form f, int threads,
                                   std::uint64_t hold_in_memory = UINT64_MAX);

// Fills `buffer` (zero-filled, of counted.items values) from the file.
void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads);

// Writes each value v as the complex record (v, 0), byte for byte as the
// complex sample file writer would, straight from the buffer of reals.
void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads);

// The same a stretch of values at a time: the output is opened by the first
// write (so that the input can fail first, with the output untouched) and
// put in place by finish().
class pair_writer {
public:
    pair_writer(std::string path, samples::form f, int threads);
    void write(std::span<const float> values);
    void finish();

private:
    std::string path_;
    samples::form form_;
    int threads_;
    std::optional<platform::output_writer> out_;
};

// Reads the values counted and writes their pairs a stretch at a time, in
// memory bounded whatever the size of the input.
void convert_in_stretches(const std::string& in, const std::string& out, samples::form f,
                          samples::counted_input& counted, int threads, samples::progress& shown);

}  // namespace pairup
