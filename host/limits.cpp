#include "host/limits.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>

#include "host/machine.hpp"
#include "host/memory.hpp"
#include "host/quota.hpp"
#include "host/stack.hpp"

namespace host {

namespace {

// The least quota of the process's cgroup and those above it.
std::optional<int> cgroup_cpus() {
    const auto self = system_file_text("/proc/self/cgroup");
    if (!self) return std::nullopt;
    std::optional<int> least;
    for (const quota_files& files : quota_files_of(*self, "/sys/fs/cgroup")) {
        const auto quota = system_file_text(files.quota.c_str());
        if (!quota) continue;
        std::optional<int> cpus;
        if (files.period.empty()) {
            cpus = cpus_of_quota(*quota);
        } else if (const auto period = system_file_text(files.period.c_str())) {
            cpus = cpus_of_quota(*quota, *period);
        }
        if (cpus && (!least || *cpus < *least)) least = cpus;
    }
    return least;
}

int wanted_threads() {
    // OpenMP has read the user's count (which may be a list) already.
    if (std::getenv("OMP_NUM_THREADS") != nullptr) return std::max(1, omp_get_max_threads());
    int cpus = cpus_allowed();
    if (const auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
    return std::max(cpus, 1);
}

// Threads that wait for work sleep rather than spin, unless OMP_WAIT_POLICY
// says otherwise. A run alternates serial steps (reading, allocating, joining)
// with parallel ones, and on a shared or virtual machine the host takes a
// spinning thread off its CPU and it comes back late: whole runs on two cores
// were 6 to 14 % faster this way. GCC's OpenMP runtime reads its environment
// in its own constructor, which this one precedes where the runtime is linked
// into the program (a shared one has read it already); LLVM's reads it at the
// first OpenMP call.
__attribute__((constructor(101))) void sleep_while_waiting() { prefer_sleeping_waits(); }

std::vector<cgroup_memory> cgroups_with_a_limit() {
    const auto self = system_file_text("/proc/self/cgroup");
    if (!self) return {};
    std::vector<cgroup_memory> groups;
    for (const std::string& file : memory_limit_files(*self, "/sys/fs/cgroup")) {
        const auto text = system_file_text(file.c_str());
        const auto limit = text ? memory_limit_of(*text) : std::nullopt;
        if (!limit) continue;
        const auto stat = system_file_text(stat_file_beside(file).c_str());
        groups.push_back({*limit, stat ? unreclaimable_of(*stat).value_or(0) : 0});
    }
    return groups;
}

memory_facts memory_of_this_process() {
    memory_facts facts;
    facts.physical = physical_memory();
    facts.cgroups = cgroups_with_a_limit();
    facts.address_space_limit = address_space_limit();
    facts.data_limit = data_limit();
    if (const auto status = system_file_text("/proc/self/status")) {
        facts.resident = kib_field(*status, "VmRSS").value_or(0);
        facts.address_space = kib_field(*status, "VmSize").value_or(0);
        facts.data = kib_field(*status, "VmData").value_or(0);
    }
    return facts;
}

}  // namespace

limits limits_of_this_run() {
    // What the process uses is read before any thread starts: the stacks the
    // threads' start leaves mapped are in what the budget counts for them.
    const memory_facts used = memory_of_this_process();
    // glibc gives each thread that allocates a heap of its own, 64 MiB of
    // address space, whenever the reservation happens to fall aligned. Under
    // a limit of tens of MiB such a heap leaves the run no room for its
    // windows, and the budget counts none.
    if (used.address_space_limit || used.data_limit) share_one_heap();
    const memory_room room = room_of(used);
    limits given;
    given.threads = wanted_threads();
    given.cpus = std::max(1, cpus_allowed());
    if (!used.cgroups.empty()) given.charged_ahead_bytes = charge_batch_pages * page_bytes();
    given.resident_room = room.resident;
    given.address_room = room.address_space;
    given.usual_stack_bytes = usual_thread_stack();
    given.stack_bytes = openmp_thread_stack(std::getenv("OMP_STACKSIZE"), std::getenv("GOMP_STACKSIZE"),
                                            given.usual_stack_bytes, least_thread_stack());
    return given;
}

}  // namespace host
