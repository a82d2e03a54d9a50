#include "host/memory.hpp"

#include <algorithm>

#include "host/system_text.hpp"

namespace host {

namespace {

using detail::trimmed;

std::optional<std::uint64_t> whole_number(std::string_view text) { return detail::whole_number<std::uint64_t>(text); }

// The lines of a text, without their line breaks.
template <class Each>
void for_each_line(std::string_view text, Each each) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// "/a/b" and every cgroup above it: "/a", "/".
std::vector<std::string> path_and_parents(std::string_view path) {
    std::vector<std::string> paths;
    std::string at(trimmed(path));
    if (at.empty() || at[0] != '/') return paths;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    for (;;) {
        paths.push_back(at);
        if (at == "/") break;
        const auto slash = at.find_last_of('/');
        at = slash == 0 ? "/" : at.substr(0, slash);
    }
    return paths;
}

std::string joined(std::string_view root, const std::string& path, std::string_view file) {
    std::string name(root);
    if (path != "/") name += path;
    name += '/';
    name += file;
    return name;
}

// A v1 limit at or above this is the kernel's "none" (2^63 rounded down to a page).
constexpr std::uint64_t v1_none = std::uint64_t{1} << 62;

}  // namespace

std::optional<std::uint64_t> kib_field(std::string_view text, std::string_view name) {
    std::optional<std::uint64_t> found;
    for_each_line(text, [&](std::string_view line) {
        if (found || !line.starts_with(name) || line.substr(name.size()).find(':') != 0) return;
        std::string_view figure = trimmed(line.substr(name.size() + 1));
        if (!figure.ends_with("kB")) return;
        figure = trimmed(figure.substr(0, figure.size() - 2));
        if (const auto kib = whole_number(figure); kib && *kib <= UINT64_MAX / 1024) found = *kib * 1024;
    });
    return found;
}

std::vector<std::string> memory_limit_files(std::string_view self_cgroup, std::string_view root) {
    std::vector<std::string> files;
    for_each_line(self_cgroup, [&](std::string_view line) {
        // hierarchy-id:controllers:path
        const auto first = line.find(':');
        if (first == std::string_view::npos) return;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) return;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            for (const auto& at : path_and_parents(path)) files.push_back(joined(root, at, "memory.max"));
            return;
        }
        // v1: "memory" among the controllers, which a comma separates.
        std::string_view rest = controllers;
        bool memory = false;
        while (!memory && !rest.empty()) {
            const auto comma = rest.find(',');
            memory = rest.substr(0, comma) == "memory";
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        }
        if (!memory) return;
        const std::string v1_root = std::string(root) + "/memory";
        for (const auto& at : path_and_parents(path)) files.push_back(joined(v1_root, at, "memory.limit_in_bytes"));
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

std::uint64_t room_beside_buffer(int threads) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    // A thread's stack is reserved whole (8 MiB by default), plus its guard
    // page and what the thread library keeps beside it.
    constexpr std::uint64_t per_thread = 9 * mib;
    // Text windows and the threads' numbers (a huge page or two each), the
    // lines being printed, the output buffer, the twiddle tables, the
    // allocator's own.
    constexpr std::uint64_t fixed = 24 * mib;
    return fixed + per_thread * static_cast<std::uint64_t>(std::max(1, threads) + 1);
}

std::uint64_t memory_budget(const memory_facts& facts, int threads) {
    std::uint64_t budget = unlimited;
    const std::uint64_t beside = room_beside_buffer(threads);
    const auto within = [&](const std::optional<std::uint64_t>& limit, std::uint64_t used) {
        if (!limit) return;
        const std::uint64_t taken = used + beside;
        budget = std::min(budget, *limit > taken ? *limit - taken : 0);
    };
    within(facts.physical, facts.resident);
    within(facts.cgroup_limit, facts.resident);
    within(facts.address_space_limit, facts.address_space);
    within(facts.data_limit, facts.data);
    return budget;
}

}  // namespace host
