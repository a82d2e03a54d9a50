#pragma once
// One run of the converter, from command line to output file.
#include <ostream>
#include <span>
#include <string>

namespace pairup {

inline constexpr const char* usage = "\nusage: pairup {a|b} infile outfile\n";
inline constexpr const char* no_memory = "fatal error allocating memory\n";

// Runs the program on the arguments that follow its name. Progress lines go
// to `out`; a failure throws samples::error with the message to print, and
// memory that runs out, std::bad_alloc (the caller prints no_memory).
void run(std::span<const std::string> args, std::ostream& out);

}  // namespace pairup
