#pragma once
// The memory a run may hold, from the machine's limits and what the process
// uses already. Pure: the texts and figures are read elsewhere
// (host/machine.hpp, host/limits.cpp), so the reckoning is tested on text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/limits.hpp"

namespace host {

// The figure of a "Name:   1234 kB" line of /proc/self/status or
// /proc/meminfo, in bytes; empty where there is no such line.
std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view name);

// The files that limit this process's memory, from the text of
// /proc/self/cgroup: memory.max (cgroup v2) or memory.limit_in_bytes (v1,
// the memory controller's line) of its own cgroup and of each one above it,
// up to the root of the hierarchy as mounted under `root` (/sys/fs/cgroup).
std::vector<std::string> memory_limit_files(std::string_view self_cgroup, std::string_view root);

// The limit in one such file: a number of bytes; "max" (v2) or a figure near
// 2^63 (v1's way of saying none) is no limit.
std::optional<std::uint64_t> memory_limit_of(std::string_view text);

// The memory.stat file beside a limit file.
std::string stat_file_beside(std::string_view limit_file);

// What a cgroup and those below it hold that the kernel cannot reclaim to
// make room, from the text of its memory.stat: anonymous memory and the
// files of file systems held in memory (tmpfs), which without swap stay
// until they are deleted; page cache is left out, since it is given back
// when needed. Empty where the text has neither version's figures.
std::optional<std::uint64_t> unreclaimable_of(std::string_view stat);

// The kernel charges a CPU's page faults to a memory cgroup in batches of
// this many pages and counts what it has charged but not yet handed out
// against the limit.
inline constexpr std::uint64_t charge_batch_pages = 64;

// A cgroup's limit, and what it holds against it that cannot be reclaimed
// (this process's memory among it).
struct cgroup_memory {
    std::uint64_t limit = 0;
    std::uint64_t held = 0;
};

// What the machine and the process say about memory; empty where unknown or
// unlimited.
struct memory_facts {
    std::optional<std::uint64_t> physical;             // installed memory
    std::vector<cgroup_memory> cgroups;                // the process's cgroups that have a limit
    std::optional<std::uint64_t> address_space_limit;  // RLIMIT_AS
    std::optional<std::uint64_t> data_limit;           // RLIMIT_DATA
    std::uint64_t resident = 0;                        // VmRSS: against memory
    std::uint64_t address_space = 0;                   // VmSize: against RLIMIT_AS
    std::uint64_t data = 0;                            // VmData: against RLIMIT_DATA
};

// The room a run has under each kind of limit: what the least limit of
// that kind leaves beside what the process uses of it already; `unlimited`
// where nothing limits it. Resident memory is limited by the installed
// memory and each cgroup, whose room is what neither the process nor
// anything else in it holds for good; address space by RLIMIT_AS and
// RLIMIT_DATA (which a thread's stack counts against whole, though it is
// only reserved).
struct memory_room {
    std::uint64_t resident = unlimited;
    std::uint64_t address_space = unlimited;
};
memory_room room_of(const memory_facts& facts);

}  // namespace host
