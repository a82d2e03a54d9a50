#pragma once
// One run of the converter, from command line to output file.
#include <span>
#include <string>

#include "host/limits.hpp"
#include "platform/channel.hpp"

namespace pairup {

inline constexpr const char* usage = "\nusage: pairup {a|b} infile outfile\n";
inline constexpr const char* no_memory = "fatal error allocating memory\n";

// What --help prints after the usage text.
inline constexpr const char* help =
    "\n"
    "Writes each real sample v as the complex record (v, 0), for spektra.\n"
    "\n"
    "  a        text form: decimal numbers, one per value; written one\n"
    "           record per line with six decimals\n"
    "  b        binary form: 32-bit little-endian floats, one per value;\n"
    "           written as two floats per record, no header\n"
    "  infile   the real samples: a file, a pipe, or - for standard input\n"
    "  outfile  the complex records, in the form of the input: a file, or -\n"
    "           for standard output (the messages then go to standard error)\n"
    "\n"
    "The status is 0 after a completed run, 1 after any failure.\n"
    "OMP_NUM_THREADS=n sets the number of threads (all cores by default).\n"
    "pairup --version prints the version. The manual: man pairup\n";

// Runs the program on the arguments that follow its name, within what the
// machine allows. Messages and the progress line go to `out`; a failure
// throws platform::error with the message to print, and memory that runs
// out, std::bad_alloc (the caller prints no_memory).
void run(std::span<const std::string> args, platform::channel& out, const host::limits& limits);

}  // namespace pairup
