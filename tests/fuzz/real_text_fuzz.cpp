// Fuzzes the real sample file's text reader: counting either fails with a
// known message or loading agrees with it; the numbers are those strtof
// reads; the complex reader sees the same numbers in pairs; and the converter
// writes what the complex writer writes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "pairup/real_file.hpp"
#include "samples/complex_file.hpp"
#include "platform/error.hpp"

using samples::complex_record;

namespace {

// glibc's correctly rounded strtof, run over text the grammar accepted, finds
// the same numbers: it skips the same white space and takes the longest
// number, and the data ends at the first 0x1A.
std::vector<float> read_with_strtof(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::min(text.find('\x1a'), text.size()));
    std::vector<float> values;
    const char* p = text.c_str();
    for (char* end = nullptr;; p = end) {
        const float v = std::strtof(p, &end);
        if (end == p) return values;
        values.push_back(v);
    }
}

// Both readers share one grammar, so they must fail alike and read alike; a
// lone last number becomes a record whose imaginary part is +0.
void check_complex_reader_agrees(const std::string& path, const std::vector<float>& reals) {
    samples::counted_input counted = samples::count_records(path, samples::form::text, fuzz::team);
    const std::int64_t n = counted.items;
    fuzz::check(n == static_cast<std::int64_t>((reals.size() + 1) / 2), "the two readers count differently");
    std::vector<complex_record> records(static_cast<std::size_t>(n));
    samples::load_records(path, samples::form::text, counted, records, fuzz::team);
    std::vector<float> expected(reals);
    if (expected.size() % 2 != 0) expected.push_back(0.0f);
    fuzz::check(std::memcmp(records.data(), expected.data(), expected.size() * sizeof(float)) == 0,
                "the two readers read different values");
}

// What the converter writes equals what the complex writer writes for (v, 0),
// and reads back through the complex reader to the same count.
void check_pairs_equal_records(const std::vector<float>& reals, samples::form format) {
    std::vector<complex_record> records;
    records.reserve(reals.size());
    for (const float v : reals) records.emplace_back(v, 0.0f);
    fuzz::memory_file pairs;
    fuzz::memory_file written;
    pairup::save_pairs(pairs.path(), format, reals, fuzz::team);
    samples::save_records(written.path(), format, records, fuzz::team);
    fuzz::check(pairs.contents() == written.contents(), "converter output differs from the complex writer's",
                format == samples::form::text ? "text" : "binary");
    fuzz::check(samples::count_records(pairs.path(), format, fuzz::team).items == static_cast<std::int64_t>(reals.size()),
                "converter output counts differently", format == samples::form::text ? "text" : "binary");
    if (format == samples::form::binary) fuzz::check_loads_back(pairs.path(), records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::memory_file input(data, size);
    samples::counted_input counted;
    try {
        counted = pairup::count_reals(input.path(), samples::form::text, fuzz::team);
    } catch (const platform::error& failure) {
        fuzz::check_text_count_error(failure.what(), input.path(), data, size);
        // The complex reader must stop at the same place with the same words.
        try {
            samples::count_records(input.path(), samples::form::text, fuzz::team);
        } catch (const platform::error& same) {
            fuzz::check(std::string(same.what()) == failure.what(), "the two readers fail differently", same.what());
            return 0;
        }
        fuzz::finding("the complex reader accepted what the real reader refused");
    }
    const std::int64_t n = counted.items;
    fuzz::check(n >= 0 && static_cast<std::uint64_t>(n) <= size, "implausible count", std::to_string(n));
    if (n == 0) return 0;

    std::vector<float> reals(static_cast<std::size_t>(n));
    try {
        pairup::load_reals(input.path(), samples::form::text, counted, reals, fuzz::team);
    } catch (const platform::error& failure) {
        fuzz::finding("loading failed after counting succeeded:", failure.what());
    }
    for (const float v : reals) fuzz::check(std::isfinite(v), "a text number loaded as inf or nan");

    const std::vector<float> expected = read_with_strtof(data, size);
    fuzz::check(expected.size() == reals.size() &&
                    std::memcmp(expected.data(), reals.data(), reals.size() * sizeof(float)) == 0,
                "numbers differ from strtof's");
    check_complex_reader_agrees(input.path(), reals);
    check_pairs_equal_records(reals, samples::form::text);
    check_pairs_equal_records(reals, samples::form::binary);
    return 0;
}
