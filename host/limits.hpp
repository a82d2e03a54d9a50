#pragma once
// What the machine allows one run, decided once when the run starts and
// passed down to everything that works in parallel; nothing below reads the
// machine or OpenMP's global setting again.
namespace host {

struct limits {
    int threads = 1;  // at least 1
};

// The threads: OMP_NUM_THREADS where set (as OpenMP reads it), else every
// CPU the process may use: its affinity mask, capped by a cgroup's CPU quota;
// but no more than can really be started, found by starting them (a process
// limit may allow fewer, down to one).
// Threads that wait for work sleep rather than spin unless OMP_WAIT_POLICY is
// set (limits.cpp sets that default before OpenMP starts).
limits limits_of_this_run();

}  // namespace host
