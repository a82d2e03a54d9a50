// pairup {a|b} infile outfile
#include "pairup/run.hpp"
#include "samples/entry.hpp"

int main(int argc, char** argv) { return samples::run_main(argc, argv, {"pairup", pairup::usage, pairup::help, 3, pairup::run}); }
