/*
 * Copies the command line into strings, bytes unchanged.
 */
#include "cli/arguments.hpp"

namespace cli {

// Needs argc of at least 1; exactly 1 gives an empty vector.
std::vector<std::string> program_arguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

}  // namespace cli
