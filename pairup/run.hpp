#pragma once
// One run of the converter, from command line to output file.
#include <ostream>
#include <span>
#include <string>

#include "host/limits.hpp"

namespace pairup {

inline constexpr const char* usage = "\nusage: pairup {a|b} infile outfile\n";

// Runs the program on the arguments that follow its name, within what the
// machine allows. Progress lines go to `out`; a failure throws
// platform::error with the message to print.
void run(std::span<const std::string> args, std::ostream& out, const host::limits& limits);

}  // namespace pairup
