#pragma once
// The whole of each program's main: --help and --version, the choice of the
// channel for messages, the run, and on failure its message and status 1.
#include <cstddef>
#include <ostream>
#include <span>
#include <string>

namespace samples {

using run_function = void (*)(std::span<const std::string> args, std::ostream& out);

struct program {
    const char* name;            // as --version prints it
    const char* usage;           // the usage text, line breaks included
    std::size_t argument_count;  // the last argument is the output file
    run_function run;
    const char* no_memory;       // printed when memory runs out anywhere in the run
};

// Messages go to standard output, or to standard error when the output file
// is standard output, each line flushed as it is printed. The status is 0
// after a completed run whose messages could all be printed, else 1. Memory
// that runs out anywhere (std::bad_alloc) is a failure like any other: the
// run unwinds, so that an unfinished output is removed, and its message is
// the program's own.
int run_main(int argc, char** argv, const program& p);

}  // namespace samples
