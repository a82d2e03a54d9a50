/*
 * Works out how many CPUs a cgroup's quota allows, and which files state that quota.
 * quota_files_of names the files from the process's cgroup text, and the text read from them goes
 * to the cpus_of_quota overload for its version; both overloads end in quota_over_period.
 */
#include "host/quota.hpp"

#include <algorithm>
#include <cstdint>

#include "host/system_text.hpp"

namespace host {

namespace {

using detail::trimmed;

// Signed, so that v1's -1 parses as a number and is then turned away as no quota.
std::optional<std::int64_t> whole_number(std::string_view text) { return detail::whole_number<std::int64_t>(text); }

std::optional<int> quota_over_period(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    // Adding the period less one rounds up: 150000 over 100000 gives 249999 / 100000, so 2 CPUs.
    const std::int64_t cpus = (*quota + *period - 1) / *period;
    return static_cast<int>(std::clamp<std::int64_t>(cpus, 1, 1 << 20));
}

}  // namespace

std::optional<int> cpus_of_quota(std::string_view cpu_max) {
    const std::string_view text = trimmed(cpu_max);
    const auto space = text.find(' ');
    // A quota without a period after it is not understood and counts as none.
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max") return std::nullopt;
    return quota_over_period(whole_number(quota), whole_number(trimmed(text.substr(space + 1))));
}

std::optional<int> cpus_of_quota(std::string_view quota_us, std::string_view period_us) {
    return quota_over_period(whole_number(trimmed(quota_us)), whole_number(trimmed(period_us)));
}

std::vector<quota_files> quota_files_of(std::string_view self_cgroup, std::string_view root) {
    std::vector<quota_files> files;
    const std::string v1_root = std::string(root) + "/cpu";
    detail::for_each_cgroup(self_cgroup, [&](const detail::cgroup_line& line) {
        if (detail::is_unified(line)) {
            for (const auto& at : detail::path_and_parents(line.path)) {
                files.push_back({detail::cgroup_file(root, at, "cpu.max"), {}});
            }
        } else if (detail::has_controller(line, "cpu")) {
            for (const auto& at : detail::path_and_parents(line.path)) {
                files.push_back({detail::cgroup_file(v1_root, at, "cpu.cfs_quota_us"),
                                 detail::cgroup_file(v1_root, at, "cpu.cfs_period_us")});
            }
        }
    });
    return files;
}

}  // namespace host
