// spektra {-1|1} {a|b} infile outfile
#include "samples/entry.hpp"
#include "spektra/run.hpp"

int main(int argc, char** argv) {
    return samples::run_main(argc, argv, {"spektra", spektra::usage, 4, spektra::run, spektra::no_memory});
}
