#pragma once
// How each program's process starts and ends: its arguments, --help and
// --version, the choice of the channel for messages, what the machine allows
// the run, the run itself, and on failure its message and status 1. Each
// program's main is this one call.
#include <cstddef>
#include <span>
#include <string>

#include "host/limits.hpp"
#include "platform/channel.hpp"

namespace cli {

using run_function = void (*)(std::span<const std::string> args, platform::channel& out, const host::limits& limits);

struct program {
    const char* name;            // as --version prints it
    const char* usage;           // the usage text, line breaks included
    const char* help;            // what --help prints after the usage text
    std::size_t argument_count;  // the last argument is the output file
    run_function run;
    const char* no_memory;       // printed when memory runs out anywhere in the run
};

// Messages go to standard output, or to standard error when the output file
// is standard output, each line flushed as it is printed; the progress line
// goes with them, where that stream is a smart terminal. The status is 0
// after a completed run whose messages could all be printed, else 1. Memory
// that runs out anywhere (std::bad_alloc) is a failure like any other: the
// run unwinds, so that an unfinished output is removed, and its message is
// the program's own.
int run_main(int argc, char** argv, const program& p);

}  // namespace cli
