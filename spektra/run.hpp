#pragma once
// One run of the transform program, from command line to output file.
#include <span>
#include <string>
#include <string_view>

#include "host/limits.hpp"
#include "platform/channel.hpp"

namespace spektra {

inline constexpr const char* usage = "\nusage: spektra {-1|1} {a|b} infile outfile\n";
inline constexpr const char* no_memory = "error allocating memory\n";

// What --help prints after the usage text.
inline constexpr const char* help =
    "\n"
    "Takes a file of complex samples to its discrete Fourier transform (FFT).\n"
    "\n"
    "  -1       forward transform, divided by the number of records N\n"
    "  1        inverse transform, not scaled: spektra 1 undoes spektra -1\n"
    "  a        text form: decimal numbers in pairs, real part then imaginary\n"
    "           part; written one record per line with six decimals\n"
    "  b        binary form: each record two 32-bit little-endian floats,\n"
    "           real then imaginary, no header\n"
    "  infile   the samples: a file, a pipe, or - for standard input;\n"
    "           the number of records must be a power of two\n"
    "  outfile  the result, in the form of the input: a file, or - for\n"
    "           standard output (the messages then go to standard error)\n"
    "\n"
    "The status is 0 after a completed run, 1 after any failure.\n"
    "OMP_NUM_THREADS=n sets the number of threads (all cores by default).\n"
    "spektra --version prints the version. The manual: man spektra\n";

// Converts the direction argument as atoi would, except that it never wraps:
// blanks and tabs skipped, an optional sign, digits up to the first other
// character; no digits gives 0. Any magnitude above 1 comes out as 2.
int convert_direction(std::string_view text);

// Runs the program on the arguments that follow its name, within what the
// machine allows. Messages and the progress line go to `out`; a failure
// throws platform::error with the message to print, and memory that runs
// out, std::bad_alloc (the caller prints no_memory).
void run(std::span<const std::string> args, platform::channel& out, const host::limits& limits);

}  // namespace spektra
