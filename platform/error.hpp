#pragma once
// The one failure type of both programs. what() is the exact line the user
// sees, line break included; each program's main prints it on standard output
// and exits with status 1, so library code never ends the process itself.
#include <stdexcept>
#include <string>

namespace platform {

struct error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace platform
