#include "host/machine.hpp"

#include <omp.h>

#include <cstdlib>

namespace host {

int cpus_allowed() { return omp_get_num_procs(); }

// Windows has no cgroup files.
std::optional<std::string> system_file_text(const char*) { return std::nullopt; }

void prefer_sleeping_waits() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) _putenv_s("OMP_WAIT_POLICY", "PASSIVE");
}

}  // namespace host
