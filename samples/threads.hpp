#pragma once
// The number of threads the programs work with by default: every CPU the
// process may use. OMP_NUM_THREADS, where set, is left to OpenMP. Either way
// a run has no more threads than it can start. Threads that wait for work
// sleep rather than spin unless OMP_WAIT_POLICY is set (threads.cpp sets the
// default before OpenMP starts).
#include <optional>
#include <string_view>

namespace samples {

// CPUs allowed by a cgroup CPU quota, from the text of cgroup v2's cpu.max
// ("max 100000" or "150000 100000"): the quota over the period, rounded up,
// at least 1. Empty where no quota is set or the text is not understood.
std::optional<int> cpus_of_quota(std::string_view cpu_max);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts,
// where a quota of -1 means none.
std::optional<int> cpus_of_quota(std::string_view quota_us, std::string_view period_us);

// Sets OpenMP's thread count: OMP_NUM_THREADS's where it is set, else the CPUs
// in the process's affinity mask, capped by the cgroup's CPU quota; but no
// more than can really be started, found by starting them (a process limit
// may allow fewer, down to one). With every thread startable OMP_NUM_THREADS
// stays OpenMP's.
void use_default_threads();

}  // namespace samples
