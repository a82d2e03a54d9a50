#pragma once
// Reading the small texts the system gives (cgroup files, /proc/self/status):
// shared by the pure parsers of host/.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::detail {

inline std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The whole text as one decimal number, nothing else.
template <class Number>
std::optional<Number> whole_number(std::string_view text) {
    Number value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// One line of /proc/self/cgroup: "hierarchy-id:controllers:path".
struct cgroup_line {
    std::string_view id;
    std::string_view controllers;  // comma-separated; empty for cgroup v2
    std::string_view path;
};

// For each line of /proc/self/cgroup text that has the form.
template <class Each>
void for_each_cgroup(std::string_view self_cgroup, Each each) {
    while (!self_cgroup.empty()) {
        const auto end = self_cgroup.find('\n');
        const std::string_view line = self_cgroup.substr(0, end);
        self_cgroup.remove_prefix(end == std::string_view::npos ? self_cgroup.size() : end + 1);
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        each(cgroup_line{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
}

// True for the v2 line, which names no controllers.
inline bool is_unified(const cgroup_line& line) { return line.id == "0" && line.controllers.empty(); }

// True when `name` is one of the line's controllers.
inline bool has_controller(const cgroup_line& line, std::string_view name) {
    for (std::string_view rest = line.controllers; !rest.empty();) {
        const auto comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

// "/a/b" and every cgroup above it: "/a", "/"; nothing for a relative path.
inline std::vector<std::string> path_and_parents(std::string_view path) {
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

// The file `file` of the cgroup `path` in a hierarchy mounted at `root`.
inline std::string cgroup_file(std::string_view root, const std::string& path, std::string_view file) {
    std::string name(root);
    if (path != "/") name += path;
    name += '/';
    name += file;
    return name;
}

}  // namespace host::detail
