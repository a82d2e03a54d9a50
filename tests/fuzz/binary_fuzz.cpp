// Fuzzes the binary readers of both file kinds: the count is the whole
// records the file holds, loading agrees, and saving writes back exactly
// the bytes that were read.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "pairup/real_file.hpp"
#include "samples/complex_file.hpp"
#include "platform/error.hpp"

using samples::complex_record;

namespace {

// Counts, loads and saves the input as 8-byte records, handing the counting result on to the
// loading. Trailing bytes belong to no record: 21 bytes give 2 records, and only the first 16 are
// compared.
void check_complex_reader(const fuzz::memory_file& input, const std::uint8_t* data, std::size_t size) {
    samples::counted_input counted = samples::count_records(input.path(), samples::form::binary, fuzz::team);
    const std::int64_t n = counted.items;
    fuzz::check(n == static_cast<std::int64_t>(size / 8), "complex count is not the whole records");
    if (n == 0) return;
    std::vector<complex_record> records(static_cast<std::size_t>(n));
    samples::load_records(input.path(), samples::form::binary, counted, records, fuzz::team);

    fuzz::memory_file saved;
    samples::save_records(saved.path(), samples::form::binary, records, fuzz::team);
    const std::string bytes = saved.contents();
    // The length is tested first, which keeps memcmp inside both buffers, as n * 8 never exceeds
    // size.
    fuzz::check(bytes.size() == static_cast<std::size_t>(n) * 8 && std::memcmp(bytes.data(), data, bytes.size()) == 0,
                "complex records saved to other bytes than were read");

    fuzz::check_loads_back(saved.path(), records);

    // Infinities and NaNs print as inf and nan, which the text form does not read.
    for (const complex_record& r : records)
        if (!std::isfinite(r.real()) || !std::isfinite(r.imag())) return;
    // Only the count is compared for text, not the values.
    fuzz::memory_file text;
    samples::save_records(text.path(), samples::form::text, records, fuzz::team);
    fuzz::check(samples::count_records(text.path(), samples::form::text, fuzz::team).items == n, "saved text counts differently");
}

// Reads the same bytes as 4-byte values, each of which the converter widens to an 8-byte pair: 21
// bytes give 5 values and 40 bytes of output.
void check_real_reader(const fuzz::memory_file& input, const std::uint8_t* data, std::size_t size) {
    samples::counted_input counted = pairup::count_reals(input.path(), samples::form::binary, fuzz::team);
    const std::int64_t n = counted.items;
    fuzz::check(n == static_cast<std::int64_t>(size / 4), "real count is not the whole values");
    if (n == 0) return;
    std::vector<float> reals(static_cast<std::size_t>(n));
    pairup::load_reals(input.path(), samples::form::binary, counted, reals, fuzz::team);

    fuzz::memory_file pairs;
    pairup::save_pairs(pairs.path(), samples::form::binary, reals, fuzz::team);
    const std::string bytes = pairs.contents();
    // The loop below indexes by value and relies on this length.
    fuzz::check(bytes.size() == static_cast<std::size_t>(n) * 8, "converter output has the wrong length");
    // For k = 3, output bytes 24 to 27 must equal input bytes 12 to 15, and bytes 28 to 31 must be
    // zero. Comparing bytes keeps NaNs comparable and tells +0 from -0 in the second part.
    for (std::size_t k = 0; k < reals.size(); ++k)
        fuzz::check(std::memcmp(bytes.data() + 8 * k, data + 4 * k, 4) == 0 &&
                        std::memcmp(bytes.data() + 8 * k + 4, "\0\0\0\0", 4) == 0,
                    "converter wrote other bytes than (value, 0)", std::to_string(k));
    fuzz::check(samples::count_records(pairs.path(), samples::form::binary, fuzz::team).items == n, "converter output counts differently");

    // A single infinity or NaN skips the text check for the whole input.
    for (const float v : reals)
        if (!std::isfinite(v)) return;
    fuzz::memory_file text;
    pairup::save_pairs(text.path(), samples::form::text, reals, fuzz::team);
    fuzz::check(samples::count_records(text.path(), samples::form::text, fuzz::team).items == n, "converter text counts differently");
}

}  // namespace

// Both checks run on every input, each with a count of its own. A failed check aborts at once and
// does not pass through the catch, which sees only errors thrown by the readers and writers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::memory_file input(data, size);
    try {
        check_complex_reader(input, data, size);
        check_real_reader(input, data, size);
    } catch (const platform::error& failure) {
        // A readable file of any bytes has no reason to fail in binary form.
        fuzz::finding("binary reading failed:", failure.what());
    }
    return 0;
}
