#pragma once
// Reading a cgroup's CPU quota from the text of its files. Pure: the files
// are read elsewhere (host/machine.hpp), so the parsing is tested on text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// CPUs allowed by a cgroup CPU quota, from the text of cgroup v2's cpu.max
// ("max 100000" or "150000 100000"): the quota over the period, rounded up,
// at least 1. Empty where no quota is set or the text is not understood.
std::optional<int> cpus_of_quota(std::string_view cpu_max);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us texts,
// where a quota of -1 means none.
std::optional<int> cpus_of_quota(std::string_view quota_us, std::string_view period_us);

// The files of one cgroup's CPU quota: cpu.max alone (v2), or the quota and
// the period files (v1).
struct quota_files {
    std::string quota;
    std::string period;  // empty for v2
};

// The quota files of this process's own cgroup and of each one above it, from
// the text of /proc/self/cgroup, as mounted under `root` (/sys/fs/cgroup):
// cgroup v2's cpu.max, or v1's files on the line of the cpu controller. A
// process runs on no more CPUs than the least of them allows.
std::vector<quota_files> quota_files_of(std::string_view self_cgroup, std::string_view root);

}  // namespace host
