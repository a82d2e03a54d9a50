#pragma once
// The whole of each program's main: run, and on failure print the message on
// standard output and exit with status 1. Failing to print is a failure too.
#include <iostream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "samples/error.hpp"

namespace samples {

using run_function = void (*)(std::span<const std::string> args, std::ostream& out);

inline int run_main(int argc, char** argv, run_function run) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        run(args, std::cout);
    } catch (const error& failure) {
        std::cout << failure.what() << std::flush;
        return 1;
    }
    // A run whose messages could not be printed has not completed either.
    std::cout.flush();
    return std::cout ? 0 : 1;
}

}  // namespace samples
