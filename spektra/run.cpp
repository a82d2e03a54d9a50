#include "spektra/run.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

#include "fft/disk_plan.hpp"
#include "fft/fft.hpp"
#include "platform/error.hpp"
#include "platform/memory.hpp"
#include "samples/complex_file.hpp"
#include "spektra/on_disk.hpp"

namespace spektra {

using platform::error;
using samples::complex_record;

int convert_direction(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (magnitude <= 1) magnitude = std::min(magnitude * 10 + (text[i] - '0'), 2);
    }
    return negative ? -magnitude : magnitude;
}

namespace {
constexpr const char* banner =
    "\nspektra " SPEKTRA_VERSION " - radix-2 FFT of complex sample files\n"
    "Free software under the MIT License, with no warranty.\n\n";
}  // namespace

void run(std::span<const std::string> args, std::ostream& out, const host::limits& limits) {
    if (args.size() != 4) throw error(usage);
    const int direction = convert_direction(args[0]);
    if (direction != 1 && direction != -1) throw error("incorrect transform specification: use -1 or 1\n");
    const auto form = samples::form_of_argument(args[1]);
    if (!form) throw error("incorrect data format: must use a or b\n");
    const std::string& infile = args[2];
    const std::string& outfile = args[3];
    const int threads = limits.threads;

    // A stream beyond half the budget is held on disk, so that what is held
    // and the buffer loaded from it fit the budget together.
    samples::counted_input counted = samples::count_records(infile, *form, threads, limits.memory / 2);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " COMPLEX found in " + infile + "\n";
    if (!fft::is_power_of_two(n)) throw error(std::to_string(n) + " is not a power of 2.\n");

    if (n > 0 && static_cast<std::uint64_t>(n) > limits.memory / sizeof(complex_record)) {
        // Beyond the budget the buffer lives on disk.
        const auto plan = fft::plan_on_disk(static_cast<std::uint64_t>(n), limits.memory);
        if (!plan) throw error(no_memory);
        // No room for scratch storage throws std::bad_alloc, as memory would.
        samples::progress shown("spektra");
        disk_buffer on_disk(*plan, infile, outfile, *form, threads);
        on_disk.load(infile, counted, shown);
        shown.erase();
        out << (direction == -1 ? "performing FFT\n" : "performing IFFT\n");
        on_disk.transform(direction, shown);
        on_disk.save(shown);
        out << banner;
        return;
    }

    auto buffer = platform::allocate_buffer<complex_record>(n, no_memory);
    samples::load_records(infile, *form, counted, buffer, threads);
    if (direction == -1) {
        out << "performing FFT\n";
        fft::forward_fft(buffer, threads);
    } else {
        out << "performing IFFT\n";
        fft::inverse_fft(buffer, threads);
    }
    samples::save_records(outfile, *form, buffer, threads);
    buffer = {};

    out << banner;
}

}  // namespace spektra
