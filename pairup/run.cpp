#include "pairup/run.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "pairup/real_file.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/output.hpp"
#include "platform/scratch.hpp"
#include "samples/budget.hpp"
#include "samples/complex_file.hpp"

namespace pairup {

void run(std::span<const std::string> args, platform::channel& out, const host::limits& machine) {
    using platform::error;
    if (args.size() != 3) throw error(usage);
    const auto form = samples::form_of_argument(args[0]);
    if (!form) throw error("incorrect data format specification: must use a or b\n");
    const std::string& infile = args[1];
    const std::string& outfile = args[2];
    const host::limits limits = samples::budget_of_run(machine, infile, *form);
    const int threads = limits.threads;
    // The budget is for what the run holds beside the conversion's own.
    const std::optional<conversion> pieces = conversion_within(*form, limits.memory);
    const std::uint64_t memory = pieces && limits.memory > pieces->bytes() ? limits.memory - pieces->bytes() : 0;

    // A stream beyond half the budget is held on disk; with no room for the
    // conversion it is only counted, the run being refused after its count.
    samples::counted_input counted = count_reals(infile, *form, threads, memory / 2,
                                                 pieces ? samples::stream_floats::kept
                                                        : samples::stream_floats::counted_only);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " real found in " + infile + "\n";
    // A conversion with no room for its pieces is refused, not killed for.
    if (n <= 0 || !pieces) throw error(no_memory);
    // An output on a file system held in memory takes resident memory as it
    // is written: one the budget cannot hold beside the conversion is
    // refused, not killed for.
    if (!platform::is_standard_output(outfile) && platform::in_memory_file_system(outfile) &&
        samples::memory_beside_output_in_memory(limits, samples::most_output_bytes(*form, static_cast<std::uint64_t>(n))) <
            pieces->bytes()) {
        throw error(no_memory);
    }
    const auto way = platform::output_writer::way_for(outfile, infile);
    if (way == platform::output_way::in_place_over_input && samples::reads_file_again(counted)) {
        convert_through_scratch(infile, outfile, *form, counted, *pieces, memory, threads, out);
    } else {
        // Replaced when complete, the output leaves the input as it is until
        // then, even when it is the input; and so it must stay.
        convert_in_stretches(infile, outfile, *form, counted, *pieces, threads, out,
                             way == platform::output_way::replaced
                                 ? platform::output_writer::placement::replace_only
                                 : platform::output_writer::placement::replace_or_in_place);
    }

    out << "\npairup " SPEKTRA_VERSION " - real samples to complex sample files\n"
           "Free software under the MIT License, with no warranty.\n\n";
}

}  // namespace pairup
