// Fuzzes the complex sample file's text reader: counting either fails with a
// known message or loading agrees with it, and what loads survives saving.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "samples/complex_file.hpp"
#include "platform/error.hpp"

using samples::complex_record;

namespace {

// Printing rounds, so the count must match exactly but the values only within a tolerance.
void check_saved_text_reads_back(const std::vector<complex_record>& records) {
    fuzz::memory_file text;
    samples::save_records(text.path(), samples::form::text, records, fuzz::team);
    samples::counted_input counted = samples::count_records(text.path(), samples::form::text, fuzz::team);
    const std::int64_t n = counted.items;
    fuzz::check(n == static_cast<std::int64_t>(records.size()), "saved text counts differently");
    std::vector<complex_record> again(records.size());
    samples::load_records(text.path(), samples::form::text, counted, again, fuzz::team);
    // Six decimals, or sixteen significant digits from 1e16 on, then rounding to float.
    const auto close = [](float a, float b) {
        // The sum is taken in double so that the small terms survive. For a = 1000 it allows about
        // 6.01e-5, just under the float spacing there of 6.10e-5, so even the neighbouring float
        // is refused.
        return std::fabs(static_cast<double>(a) - b) <= 5e-7 + 1e-15 * std::fabs(static_cast<double>(a)) +
                                                             std::fabs(static_cast<double>(a)) * 0x1p-24;
    };
    for (std::size_t k = 0; k < records.size(); ++k)
        fuzz::check(close(records[k].real(), again[k].real()) && close(records[k].imag(), again[k].imag()),
                    "saved text reads back to another value", std::to_string(k));
}

// Binary form has no rounding to allow for, so after the length and the count the records must
// come back bit for bit.
void check_binary_round_trip(const std::vector<complex_record>& records) {
    fuzz::memory_file binary;
    samples::save_records(binary.path(), samples::form::binary, records, fuzz::team);
    fuzz::check(binary.contents().size() == records.size() * 8, "binary output has the wrong length");
    fuzz::check(samples::count_records(binary.path(), samples::form::binary, fuzz::team).items == static_cast<std::int64_t>(records.size()),
                "saved binary counts differently");
    fuzz::check_loads_back(binary.path(), records);
}

}  // namespace

// Counting may refuse the text, but once it has accepted it, loading must succeed. The counting
// result is declared outside the try block because loading needs it later.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::memory_file input(data, size);
    samples::counted_input counted;
    try {
        counted = samples::count_records(input.path(), samples::form::text, fuzz::team);
    } catch (const platform::error& failure) {
        // Aborts on a message of another kind or a line number beyond the input; a proper refusal
        // ends this input normally.
        fuzz::check_text_count_error(failure.what(), input.path(), data, size);
        return 0;
    }
    const std::int64_t n = counted.items;
    // A record takes at least one byte of text, so the count cannot exceed the size: "5" is one
    // byte and one record. Checking this first also bounds the allocation below.
    fuzz::check(n >= 0 && static_cast<std::uint64_t>(n) <= size, "implausible count", std::to_string(n));
    if (n == 0) return 0;

    std::vector<complex_record> records(static_cast<std::size_t>(n));
    try {
        samples::load_records(input.path(), samples::form::text, counted, records, fuzz::team);
    } catch (const platform::error& failure) {
        fuzz::finding("loading failed after counting succeeded:", failure.what());
    }
    // Numbers beyond the float range should already have failed the counting, so an infinity here
    // means the two passes disagree. The text round trip below also needs finite values, as the
    // text form does not read inf or nan.
    for (const complex_record& r : records)
        fuzz::check(std::isfinite(r.real()) && std::isfinite(r.imag()), "a text number loaded as inf or nan");

    check_binary_round_trip(records);
    check_saved_text_reads_back(records);
    return 0;
}
