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

#include "platform/background.hpp"
#include "platform/channel.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/output.hpp"
#include "samples/form.hpp"
#include "samples/input.hpp"

namespace pairup {

// The number of values in the file, as `items`. A stream is held in memory
// up to `hold_in_memory` bytes, beyond that on disk, or only counted.
samples::counted_input count_reals(const std::string& path, samples::form f, int threads,
                                   std::uint64_t hold_in_memory = UINT64_MAX,
                                   samples::stream_floats keep = samples::stream_floats::kept);

// Fills `buffer` (of counted.items values) from the file.
void load_reals(const std::string& path, samples::form f, samples::counted_input& counted, std::span<float> buffer,
                int threads);

// Writes each value v as the complex record (v, 0), byte for byte as the
// complex sample file writer would, straight from the buffer of reals.
void save_pairs(const std::string& path, samples::form f, std::span<const float> buffer, int threads);

// The same a stretch of values at a time: the output is opened by the first
// write (so that the input can fail first, with the output untouched) and
// put in place by finish(). Binary pairs are made in one of two batches
// while the background writes the other (a batch is written once full), so that the caller reads and
// converts beside the writing; text lines overlap in the text writer.
// A failure to write is thrown by a later write() or by finish().
class pair_writer {
public:
    // The pairs of one binary batch, in bytes, as a run with room for them
    // makes them: two of them are held.
    static constexpr std::size_t batch_bytes = 8 * platform::output_writer::buffer_bytes;

    // `batch` bytes of pairs in each binary batch: a multiple of a pair's 8.
    pair_writer(std::string path, samples::form f, int threads,
                platform::output_writer::placement where = platform::output_writer::placement::replace_or_in_place,
                std::size_t batch = batch_bytes);
    void write(std::span<const float> values);
    void finish();

private:
    void write_binary(std::span<const float> values);
    // Hands the batch made so far to the background, and makes the other next.
    void write_batch();

    std::string path_;
    samples::form form_;
    int threads_;
    platform::output_writer::placement where_;
    std::size_t batch_;
    std::optional<platform::output_writer> out_;
    platform::work_area batches_;
    int next_ = 0;             // the batch being made
    std::size_t filled_ = 0;  // values in it
    // Last, so that it ends first: its work writes out_ from batches_.
    platform::background writing_;
};

// Values converted in a stretch. Text: a few MiB, so that the threads of
// the text reader and writer each get many lines. Binary: enough for long
// reads, and no more, so that the stretch and the batches of pairs together
// stay below the size of a modest input.
inline constexpr std::size_t stretch_values(samples::form f) {
    return f == samples::form::text ? std::size_t{4} << 20 : std::size_t{256} << 10;
}

// What a conversion holds at most beside what the input staging holds: a
// stretch of values and the two batches of pairs.
struct conversion {
    std::size_t stretch;  // values
    std::size_t batch;    // bytes of pairs in each binary batch
    std::uint64_t bytes() const { return std::uint64_t{stretch} * sizeof(float) + 2 * std::uint64_t{batch}; }
};

// The conversion of a run with room for it.
inline constexpr conversion usual_conversion(samples::form f) { return {stretch_values(f), pair_writer::batch_bytes}; }

// The least stretch a binary conversion is cut down to: 64 KiB, still a
// long read.
inline constexpr std::size_t least_stretch_values = std::size_t{16} << 10;

// The conversion a run makes in `memory` bytes: the usual one where it fits,
// and in text form always (what the budget holds beside a text conversion
// is counted high: the form completes in containers whose budget is none).
// Else, in binary form, one whose stretch and batches are halved together
// until it fits, down to the least stretch, so that a small container
// converts rather than being killed for the pieces; none where even that
// does not fit.
std::optional<conversion> conversion_within(samples::form f, std::uint64_t memory);

// The least binary conversion conversion_within gives.
conversion least_binary_conversion();

// Reads the values counted and writes their pairs a stretch at a time, in
// memory bounded whatever the size of the input, to an output opened `where`.
void convert_in_stretches(const std::string& in, const std::string& out, samples::form f,
                          samples::counted_input& counted, const conversion& pieces, int threads,
                          platform::channel& shown,
                          platform::output_writer::placement where = platform::output_writer::placement::replace_or_in_place);

// The same for an output written in place over the input, which would
// overwrite values before they are read: the values go to scratch storage
// in the temporary directory, or else beside the output, first, 4 bytes each
// (a file system held in memory has room for `memory` of them; no room is
// std::bad_alloc), and are converted from there.
void convert_through_scratch(const std::string& in, const std::string& out, samples::form f,
                             samples::counted_input& counted, const conversion& pieces, std::uint64_t memory,
                             int threads, platform::channel& shown);

}  // namespace pairup
