#include "pairup/run.hpp"

#include <cstdint>
#include <string>

#include "pairup/real_file.hpp"
#include "samples/buffer.hpp"
#include "samples/error.hpp"

namespace pairup {

void run(std::span<const std::string> args, std::ostream& out) {
    using samples::error;
    if (args.size() != 3) throw error(usage);
    const char format = args[0].empty() ? '\0' : args[0][0];
    if (format != 'a' && format != 'b') throw error("incorrect data format specification: must use a or b\n");
    const std::string& infile = args[1];
    const std::string& outfile = args[2];

    samples::counted_input counted = count_reals(infile, format);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " real found in " + infile + "\n";
    auto buffer = samples::allocate_buffer<float>(n, no_memory);
    load_reals(infile, format, counted, buffer);
    save_pairs(outfile, format, buffer);
    buffer = {};

    out << "\npairup " SPEKTRA_VERSION " - real samples to complex sample files\n"
           "Free software under the MIT License, with no warranty.\n\n";
}

}  // namespace pairup
