// pairup {a|b} infile outfile
#include "pairup/run.hpp"
#include "samples/entry.hpp"

int main(int argc, char** argv) {
    return samples::run_main(argc, argv, {"pairup", pairup::usage, 3, pairup::run, pairup::no_memory});
}
