#include "host/machine.hpp"

#include <omp.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace host {

int cpus_allowed() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
    return omp_get_num_procs();
}

std::optional<std::string> system_file_text(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void prefer_sleeping_waits() { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

}  // namespace host
