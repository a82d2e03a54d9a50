#pragma once
// One run of the transform program, from command line to output file.
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace spektra {

inline constexpr const char* usage = "\nusage: spektra {-1|1} {a|b} infile outfile\n";
inline constexpr const char* no_memory = "error allocating memory\n";

// Converts the direction argument as atoi would, except that it never wraps:
// blanks and tabs skipped, an optional sign, digits up to the first other
// character; no digits gives 0. Any magnitude above 1 comes out as 2.
int convert_direction(std::string_view text);

// Runs the program on the arguments that follow its name. Progress lines go
// to `out`; a failure throws samples::error with the message to print, and
// memory that runs out, std::bad_alloc (the caller prints no_memory).
void run(std::span<const std::string> args, std::ostream& out);

}  // namespace spektra
