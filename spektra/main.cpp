// spektra {-1|1} {a|b} infile outfile
#include <iostream>
#include <string>
#include <vector>

#include "samples/error.hpp"
#include "spektra/run.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        spektra::run(args, std::cout);
        std::cout.flush();
        return 0;
    } catch (const samples::error& failure) {
        std::cout << failure.what() << std::flush;
        return 1;
    }
}
