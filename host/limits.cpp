#include "host/limits.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <latch>
#include <system_error>
#include <thread>
#include <vector>

#include "host/machine.hpp"
#include "host/memory.hpp"
#include "host/quota.hpp"

namespace host {

namespace {

std::optional<int> cgroup_cpus() {
    if (const auto v2 = system_file_text("/sys/fs/cgroup/cpu.max")) return cpus_of_quota(*v2);
    const auto quota = system_file_text("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const auto period = system_file_text("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota && period) return cpus_of_quota(*quota, *period);
    return std::nullopt;
}

// How many of `wanted` threads can run at once beside this one: each started
// thread waits until the last one has started, then ends. A process limit
// (`ulimit -u`, a container's pids limit) or a lack of memory shows here as a
// thread that cannot be started. The threads are joined, so that their stacks
// are free for OpenMP's threads to reuse: one still ending when those start
// would hold a stack more each than the memory budget leaves room for.
int startable_threads(int wanted) {
    std::latch all_started(1);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int k = 0; k < wanted; ++k) {
        try {
            threads.emplace_back([&all_started] { all_started.wait(); });
        } catch (const std::system_error&) {
            break;
        }
    }
    all_started.count_down();
    for (std::thread& thread : threads) thread.join();
    return static_cast<int>(threads.size());
}

int wanted_threads() {
    // OpenMP has read the user's count (which may be a list) already.
    if (std::getenv("OMP_NUM_THREADS") != nullptr) return std::max(1, omp_get_max_threads());
    int cpus = cpus_allowed();
    if (const auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
    return std::max(cpus, 1);
}

int threads_of_this_run() {
    // OpenMP cannot do without a thread it fails to start (it ends the
    // process), so it is never asked for more than could just be started.
    const int wanted = wanted_threads();
    return wanted > 1 ? 1 + startable_threads(wanted - 1) : 1;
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

std::optional<std::uint64_t> cgroup_memory_limit() {
    const auto self = system_file_text("/proc/self/cgroup");
    if (!self) return std::nullopt;
    std::optional<std::uint64_t> least;
    for (const std::string& file : memory_limit_files(*self, "/sys/fs/cgroup")) {
        const auto text = system_file_text(file.c_str());
        const auto limit = text ? memory_limit_of(*text) : std::nullopt;
        if (limit && (!least || *limit < *least)) least = limit;
    }
    return least;
}

memory_facts memory_of_this_process() {
    memory_facts facts;
    facts.physical = physical_memory();
    facts.cgroup_limit = cgroup_memory_limit();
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
    // threads' start leaves mapped are in the room the budget keeps for them.
    const memory_facts used = memory_of_this_process();
    // glibc gives each thread that allocates a heap of its own, 64 MiB of
    // address space, whenever the reservation happens to fall aligned. Under
    // a limit of tens of MiB such a heap leaves the run no room for its
    // windows, and the room beside the buffer counts none.
    if (used.address_space_limit) share_one_heap();
    const int threads = threads_of_this_run();
    return {threads, memory_budget(used, threads)};
}

}  // namespace host
