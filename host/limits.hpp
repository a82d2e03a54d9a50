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
    // Bytes the run may give its sample buffer (host/memory.hpp); a buffer
    // beyond it lives in scratch storage on disk.
    std::uint64_t memory = unlimited;
};

// The threads: OMP_NUM_THREADS where set (as OpenMP reads it), else every
// CPU the process may use: its affinity mask, capped by a cgroup's CPU quota;
// but no more than can really be started, found by starting them (a process
// limit may allow fewer, down to one).
// Threads that wait for work sleep rather than spin unless OMP_WAIT_POLICY is
// set (limits.cpp sets that default before OpenMP starts).
// The memory: the least of the installed memory, the process's cgroup memory
// limit, RLIMIT_AS and RLIMIT_DATA, each less what the process uses of it
// already and what the run needs beside its buffer.
limits limits_of_this_run();

}  // namespace host
