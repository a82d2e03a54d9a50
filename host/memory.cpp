/*
 * Turns system texts about memory into byte counts and those into the room left for a run. The
 * process's cgroup text yields the paths of limit files, each of which has a memory.stat beside
 * it; the texts of both give a cgroup's limit and what it holds for good. Gathered into
 * memory_facts, these figures go to room_of, which keeps the tightest room of each kind. Nothing
 * here opens a file, and text that cannot be understood gives an empty result.
 */
#include "host/memory.hpp"

#include <algorithm>

#include "host/system_text.hpp"

namespace host {

namespace {

using detail::trimmed;

// Unsigned, so a text with a minus sign is refused, as are an empty one and one too large for 64
// bits.
std::optional<std::uint64_t> whole_number(std::string_view text) { return detail::whole_number<std::uint64_t>(text); }

// The lines of a text, without their line breaks.
template <class Each>
void for_each_line(std::string_view text, Each each) {
    // A final line without a break is still passed on, while a break at the very end adds no empty
    // line after it.
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// A v1 limit at or above this is the kernel's "none" (2^63 rounded down to a page).
constexpr std::uint64_t v1_none = std::uint64_t{1} << 62;

}  // namespace

std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view name) {
    std::optional<std::uint64_t> found;
    for_each_line(text, [&](std::string_view line) {
        // The colon must follow the name at once, so a longer field name that merely starts with
        // it does not match. The first line with a usable figure wins.
        if (found || !line.starts_with(name) || line.substr(name.size()).find(':') != 0) return;
        std::string_view figure = trimmed(line.substr(name.size() + 1));
        if (!figure.ends_with("kB")) return;
        figure = trimmed(figure.substr(0, figure.size() - 2));
        // The bound keeps the multiplication from wrapping. "VmRSS:   1234 kB" gives 1263616.
        if (const auto kib = whole_number(figure); kib && *kib <= UINT64_MAX / 1024) found = *kib * 1024;
    });
    return found;
}

std::vector<std::string> memory_limit_files(std::string_view self_cgroup, std::string_view root) {
    std::vector<std::string> files;
    const std::string v1_root = std::string(root) + "/memory";
    detail::for_each_cgroup(self_cgroup, [&](const detail::cgroup_line& line) {
        // Where both hierarchies are mounted, the text can have a v2 line and a v1 memory line,
        // and the files of both are listed. For the v2 path "/a" they are root/a/memory.max, then
        // root/memory.max.
        if (detail::is_unified(line)) {
            for (const auto& at : detail::path_and_parents(line.path)) {
                files.push_back(detail::cgroup_file(root, at, "memory.max"));
            }
        } else if (detail::has_controller(line, "memory")) {
            for (const auto& at : detail::path_and_parents(line.path)) {
                files.push_back(detail::cgroup_file(v1_root, at, "memory.limit_in_bytes"));
            }
        }
    });
    return files;
}

std::optional<std::uint64_t> memory_limit_of(std::string_view text) {
    const std::string_view figure = trimmed(text);
    if (figure == "max") return std::nullopt;
    const auto bytes = whole_number(figure);
    if (!bytes || *bytes >= v1_none) return std::nullopt;
    return bytes;
}

std::string stat_file_beside(std::string_view limit_file) {
    const auto slash = limit_file.rfind('/');
    // The slash is kept with the directory; a bare file name gives plain "memory.stat".
    return std::string(limit_file.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) + "memory.stat";
}

std::optional<std::uint64_t> unreclaimable_of(std::string_view stat) {
    // v1 gives a cgroup's own figures and, as total_*, those of its subtree.
    std::optional<std::uint64_t> v1_anon, v1_shmem, v2_anon, v2_shmem;
    for_each_line(stat, [&](std::string_view line) {
        const auto space = line.find(' ');
        if (space == std::string_view::npos) return;
        const std::string_view name = line.substr(0, space);
        const auto figure = whole_number(trimmed(line.substr(space + 1)));
        if (!figure) return;
        // Names are compared whole, so "inactive_anon" is not taken for "anon".
        if (name == "total_rss") v1_anon = figure;
        if (name == "total_shmem") v1_shmem = figure;
        if (name == "anon") v2_anon = figure;
        if (name == "shmem") v2_shmem = figure;
    });
    const auto sum = [](std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
    // The anonymous figure decides which version's pair is used and must be present; a missing
    // shmem counts as 0. The sum stops at UINT64_MAX instead of wrapping.
    if (v1_anon) return sum(*v1_anon, v1_shmem.value_or(0));
    if (v2_anon) return sum(*v2_anon, v2_shmem.value_or(0));
    return std::nullopt;
}

memory_room room_of(const memory_facts& facts) {
    const auto left = [](const std::optional<std::uint64_t>& limit, std::uint64_t used) {
        if (!limit) return unlimited;
        // Use at or above the limit leaves 0; the unsigned subtraction would otherwise wrap to a
        // huge room.
        return *limit > used ? *limit - used : 0;
    };
    memory_room room;
    room.resident = left(facts.physical, facts.resident);
    for (const cgroup_memory& group : facts.cgroups) {
        // The held figure already includes this process's memory, so the larger of the two is
        // taken, not their sum. With a limit of 4 GiB, 3 held and 1 resident, 1 GiB is left.
        room.resident = std::min(room.resident, left(group.limit, std::max(facts.resident, group.held)));
    }
    room.address_space =
        std::min(left(facts.address_space_limit, facts.address_space), left(facts.data_limit, facts.data));
    return room;
}

}  // namespace host
