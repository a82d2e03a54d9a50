#pragma once
// One run of the transform program, from command line to output file.
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "host/limits.hpp"

namespace spektra {

inline constexpr const char* usage = "\nusage: spektra {-1|1} {a|b} infile outfile\n";

// Converts the direction argument as atoi would, except that it never wraps:
// blanks and tabs skipped, an optional sign, digits up to the first other
// character; no digits gives 0. Any magnitude above 1 comes out as 2.
int convert_direction(std::string_view text);

// Runs the program on the arguments that follow its name, within what the
// machine allows. Progress lines go to `out`; a failure throws
// platform::error with the message to print.
void run(std::span<const std::string> args, std::ostream& out, const host::limits& limits);

}  // namespace spektra
