// spektra {-1|1} {a|b} infile outfile
#include "cli/entry.hpp"
#include "spektra/run.hpp"

// Hands spektra::run and its message texts to cli::run_main, whose result becomes the exit status.
int main(int argc, char** argv) {
    return cli::run_main(argc, argv, {"spektra", spektra::usage, spektra::help, 4, spektra::run, spektra::no_memory});
}
