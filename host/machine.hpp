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

// Bytes of installed memory; empty where unknown.
std::optional<std::uint64_t> physical_memory();

// The process's soft limits on its address space and on its data, in bytes;
// empty where there is none.
std::optional<std::uint64_t> address_space_limit();
std::optional<std::uint64_t> data_limit();

// Makes threads that wait for work sleep unless OMP_WAIT_POLICY says otherwise.
void prefer_sleeping_waits();

// Has every thread allocate from the heap the process starts with, where the
// C library would give each thread that allocates a heap of its own.
void share_one_heap();

}  // namespace host
