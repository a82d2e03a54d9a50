#pragma once
// The small readers of the machine that host/limits.cpp decides from, one
// file per platform; what they read is parsed by pure functions elsewhere.
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The CPUs this process may run on.
int cpus_allowed();

// The text of a small system file, such as a cgroup's; empty where there is none.
std::optional<std::string> system_file_text(const char* path);

// Bytes of a page of memory.
std::uint64_t page_bytes();

// Bytes of installed memory; empty where unknown.
std::optional<std::uint64_t> physical_memory();

// The process's soft limits on its address space and on its data, in bytes;
// empty where there is none.
std::optional<std::uint64_t> address_space_limit();
std::optional<std::uint64_t> data_limit();

// The stack the C library gives a thread it starts without being told a
// size (on glibc it follows RLIMIT_STACK), and the least it accepts.
std::uint64_t usual_thread_stack();
std::uint64_t least_thread_stack();

// How many of `wanted` threads, each with a stack of `stack_bytes` (0: the
// usual one), can run at once beside this one, found by starting them: a
// process limit (`ulimit -u`, a container's pids limit) or a lack of memory
// or address space shows as a thread that cannot be started. They are all
// ended before it returns.
int startable_threads(int wanted, std::uint64_t stack_bytes);

// Makes threads that wait for work sleep unless OMP_WAIT_POLICY says otherwise.
void prefer_sleeping_waits();

// Has every thread allocate from the heap the process starts with, where the
// C library would give each thread that allocates a heap of its own.
void share_one_heap();

}  // namespace host
