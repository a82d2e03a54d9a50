#pragma once
// The program's arguments after its name, in UTF-8, with the standard streams
// made ready for data: on Windows the arguments come from the wide-character
// command line and the streams are set to binary mode.
#include <string>
#include <vector>

namespace cli {

std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace cli
