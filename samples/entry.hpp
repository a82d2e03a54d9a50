#pragma once
// The whole of each program's main: run, and on failure print the message on
// standard output and exit with status 1.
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
        std::cout.flush();
        return 0;
    } catch (const error& failure) {
        std::cout << failure.what() << std::flush;
        return 1;
    }
}

}  // namespace samples
