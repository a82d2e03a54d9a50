#include "spektra/run.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fft/fft.hpp"
#include "samples/buffer.hpp"
#include "samples/complex_file.hpp"
#include "samples/error.hpp"

namespace spektra {

using samples::complex_record;
using samples::error;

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

void run(std::span<const std::string> args, std::ostream& out) {
    if (args.size() != 4) throw error(usage);
    const int direction = convert_direction(args[0]);
    if (direction != 1 && direction != -1) throw error("incorrect transform specification: use -1 or 1\n");
    const char format = args[1].empty() ? '\0' : args[1][0];
    if (format != 'a' && format != 'b') throw error("incorrect data format: must use a or b\n");
    const std::string& infile = args[2];
    const std::string& outfile = args[3];

    samples::counted_input counted = samples::count_records(infile, format);
    const std::int64_t n = counted.items;
    out << std::to_string(n) + " COMPLEX found in " + infile + "\n";
    if (!fft::is_power_of_two(n)) throw error(std::to_string(n) + " is not a power of 2.\n");

    auto buffer = samples::allocate_buffer<complex_record>(n, no_memory);
    samples::load_records(infile, format, counted, buffer);
    if (direction == -1) {
        out << "performing FFT\n";
        fft::forward_fft(buffer);
    } else {
        out << "performing IFFT\n";
        fft::inverse_fft(buffer);
    }
    samples::save_records(outfile, format, buffer);
    buffer = {};

    out << "\nspektra " SPEKTRA_VERSION " - radix-2 FFT of complex sample files\n"
           "Free software under the MIT License, with no warranty.\n\n";
}

}  // namespace spektra
