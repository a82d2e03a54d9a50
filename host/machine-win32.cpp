#include "host/machine.hpp"

#include <omp.h>
#include <windows.h>

#include <cstdlib>

namespace host {

int cpus_allowed() { return omp_get_num_procs(); }

// Windows has no cgroup files.
std::optional<std::string> system_file_text(const char*) { return std::nullopt; }

std::optional<std::uint64_t> physical_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullTotalPhys);
}

// Windows has no such limits; a job object's would be read here.
std::optional<std::uint64_t> address_space_limit() { return std::nullopt; }

std::optional<std::uint64_t> data_limit() { return std::nullopt; }

void prefer_sleeping_waits() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) _putenv_s("OMP_WAIT_POLICY", "PASSIVE");
}

// Windows' heap reserves nothing per thread.
void share_one_heap() {}

}  // namespace host
