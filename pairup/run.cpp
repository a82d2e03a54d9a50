#include "pairup/run.hpp"

#include <cstdint>
#include <string>

#include "pairup/real_file.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"

namespace pairup {

void run(std::span<const std::string> args, std::ostream& out, const host::limits& limits) {
    using platform::error;
    if (args.size() != 3) throw error(usage);
    const auto form = samples::form_of_argument(args[0]);
    if (!form) throw error("incorrect data format specification: must use a or b\n");
    const std::string& infile = args[1];
    const std::string& outfile = args[2];
    const int threads = limits.threads;

    // A stream beyond half the budget is held on disk.
    samples::counted_input counted = count_reals(infile, *form, threads, limits.memory / 2);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " real found in " + infile + "\n";
    if (n <= 0) throw error(no_memory);
    if (samples::reads_file_again(counted) && platform::same_file(infile, outfile)) {
        // An output written in place would cut the input short while it is
        // read: the whole input is read first.
        auto buffer = platform::allocate_buffer<float>(n, no_memory);
        load_reals(infile, *form, counted, buffer, threads);
        save_pairs(outfile, *form, buffer, threads);
        buffer = {};
    } else {
        samples::progress shown("pairup");
        convert_in_stretches(infile, outfile, *form, counted, threads, shown);
    }

    out << "\npairup " SPEKTRA_VERSION " - real samples to complex sample files\n"
           "Free software under the MIT License, with no warranty.\n\n";
}

}  // namespace pairup
