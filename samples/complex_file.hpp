#pragma once
// Complex sample files: records of two floats, real part first.
//
// Text form: numbers separated by white space, taken in pairs; written one
// record per line as "%f %f\n". Binary form: records back to back, 8 bytes
// each, little-endian; trailing bytes fewer than 8 are ignored. Input is read
// in two passes: count_records sizes the buffer, then load_records fills it
// (samples/input.hpp: a stream is read only once). `threads` is the team the
// text is read and written with.
#include <complex>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file.hpp"
#include "platform/output.hpp"
#include "samples/form.hpp"
#include "samples/input.hpp"

namespace samples {

using complex_record = std::complex<float>;

// The number of records in the file, as `items`; a lone trailing number in
// the text form is one more record. A stream is held in memory up to
// `hold_in_memory` bytes, beyond that on disk, or only counted.
counted_input count_records(const std::string& path, form f, int threads, std::uint64_t hold_in_memory = UINT64_MAX,
                            stream_floats keep = stream_floats::kept);

// Fills `buffer` (of counted.items records) from the file.
void load_records(const std::string& path, form f, counted_input& counted, std::span<complex_record> buffer,
                  int threads);

// The most bytes the output of `records` records takes in form f: 8 each
// in binary, a longest line each in text.
std::uint64_t most_output_bytes(form f, std::uint64_t records);

// Creates or replaces the file and writes every record.
void save_records(const std::string& path, form f, std::span<const complex_record> buffer, int threads);

// Appends the records to an output being written, in the form's bytes.
void write_records(platform::output_writer& out, form f, std::span<const complex_record> records, int threads);

}  // namespace samples
