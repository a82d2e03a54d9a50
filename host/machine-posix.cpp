#include "host/machine.hpp"

#include <omp.h>
#if defined(__linux__)
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

#include <sys/resource.h>
#include <unistd.h>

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

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

namespace {
std::optional<std::uint64_t> soft_limit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}
}  // namespace

std::optional<std::uint64_t> address_space_limit() { return soft_limit(RLIMIT_AS); }

std::optional<std::uint64_t> data_limit() { return soft_limit(RLIMIT_DATA); }

void prefer_sleeping_waits() { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

void share_one_heap() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace host
