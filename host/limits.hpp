#pragma once
// What the machine allows one run, decided once when the run starts and
// passed down to everything that works in parallel or holds much memory;
// nothing below reads the machine or OpenMP's global setting again.
#include <cstdint>

namespace host {

// "No limit": a budget that every buffer fits.
inline constexpr std::uint64_t unlimited = UINT64_MAX;

struct limits {
    int threads = 1;  // at least 1
    // Bytes the run may give its sample buffer; a buffer beyond it lives in
    // scratch storage on disk. The machine sets no such figure: a run's
    // budget (samples/budget.hpp) derives it from the rooms below and the
    // sizes of what the run holds beside its buffer.
    std::uint64_t memory = unlimited;
    // What resident memory alone leaves the buffer, `memory` being the less
    // of it and what address space leaves: a file written into memory
    // (tmpfs) takes resident memory and no address space.
    std::uint64_t resident_memory = unlimited;
    // What the process may still take of resident memory (installed memory,
    // the cgroup's limit) and of address space (RLIMIT_AS, RLIMIT_DATA).
    std::uint64_t resident_room = unlimited;
    std::uint64_t address_room = unlimited;
    // The stack each of OpenMP's threads gets (0: the C library's usual one),
    // which costs address space, not resident memory.
    std::uint64_t stack_bytes = 0;
    // The stack of a thread the run starts itself, without OpenMP.
    std::uint64_t usual_stack_bytes = 0;
    // The CPUs the process may run on, and what the kernel may hold charged
    // to its memory cgroup on each, ahead of use (0: no cgroup limits it).
    int cpus = 1;
    std::uint64_t charged_ahead_bytes = 0;
};

// The threads wanted: OMP_NUM_THREADS where set (as OpenMP reads it), else
// every CPU the process may use: its affinity mask, capped by the CPU quota
// of its cgroup and every cgroup above it. How many the run really takes is
// decided by its budget, which starts no more than it can afford and no more
// than will start (host::startable_threads).
// Threads that wait for work sleep rather than spin unless OMP_WAIT_POLICY is
// set (limits.cpp sets that default before OpenMP starts).
// The rooms: the least of the installed memory and the cgroups' memory
// limits, and of RLIMIT_AS and RLIMIT_DATA, each less what the process uses
// of it already; the stack: OMP_STACKSIZE or GOMP_STACKSIZE as OpenMP reads
// them, else the C library's default.
limits limits_of_this_run();

}  // namespace host
