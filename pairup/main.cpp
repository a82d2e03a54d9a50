// pairup {a|b} infile outfile
#include "cli/entry.hpp"
#include "pairup/run.hpp"

int main(int argc, char** argv) {
    // pairup::run reports failure by throwing; the exit status is whatever cli::run_main returns.
    return cli::run_main(argc, argv, {"pairup", pairup::usage, pairup::help, 3, pairup::run, pairup::no_memory});
}
