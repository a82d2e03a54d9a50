#include "spektra/run.hpp"

#include <algorithm>
#include <cstdint>

#include "fft/disk_plan.hpp"
#include "fft/fft.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/scratch.hpp"
#include "samples/budget.hpp"
#include "samples/complex_file.hpp"
#include "spektra/buffer.hpp"

namespace spektra {

using platform::error;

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

void run(std::span<const std::string> args, platform::channel& out, const host::limits& machine) {
    if (args.size() != 4) throw error(usage);
    const int direction = convert_direction(args[0]);
    if (direction != 1 && direction != -1) throw error("incorrect transform specification: use -1 or 1\n");
    const auto form = samples::form_of_argument(args[1]);
    if (!form) throw error("incorrect data format: must use a or b\n");
    const std::string& infile = args[2];
    const std::string& outfile = args[3];
    const host::limits limits = samples::budget_of_run(machine, infile, *form);
    const int threads = limits.threads;

    // A stream beyond half the budget is held on disk, so that what is held
    // and the buffer loaded from it fit the budget together. A budget of
    // nothing plans no count: the stream is only counted, the run refused
    // after its count line, rather than killed for holding it.
    samples::counted_input counted =
        samples::count_records(infile, *form, threads, limits.memory / 2,
                               limits.memory == 0 ? samples::stream_floats::counted_only : samples::stream_floats::kept);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " COMPLEX found in " + infile + "\n";
    if (!fft::is_power_of_two(n)) throw error(std::to_string(n) + " is not a power of 2.\n");

    // One group of all the records where the budget holds them, else groups
    // on disk; a count the budget can plan nothing for (0 among them) is
    // refused as memory would be.
    // An output on a file system held in memory takes resident memory as
    // it is written, beside what the run holds: it leaves the records the rest.
    std::uint64_t memory = limits.memory;
    if (!platform::is_standard_output(outfile) && platform::in_memory_file_system(outfile)) {
        memory = samples::memory_beside_output_in_memory(
            limits, samples::most_output_bytes(*form, static_cast<std::uint64_t>(n)));
    }
    const auto plan = fft::plan_passes(static_cast<std::uint64_t>(n), memory);
    if (!plan) throw error(no_memory);
    transform_buffer buffer(*plan, infile, outfile, *form, memory, threads);
    buffer.load(infile, counted, out);
    out << (direction == -1 ? "performing FFT\n" : "performing IFFT\n");
    buffer.transform(direction, out);
    buffer.save(out);
    out << banner;
}

}  // namespace spektra
