// The memory budget of a run, reckoned from the texts of /proc and the
// cgroup files and from the limits, as the machine's readers give them.
#include "host/limits.hpp"
#include "host/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(MemoryBudget, StatusAndMeminfoFiguresAreReadInBytes) {
    const std::string status =
        "Name:\tspektra\nVmPeak:\t   20000 kB\nVmSize:\t   12345 kB\nVmData:\t    2048 kB\nVmRSS:\t 7 kB\n";
    EXPECT_EQ(host::kib_field(status, "VmSize"), 12345u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmData"), 2048u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmRSS"), 7u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmSwap"), std::nullopt);
    // A name is matched whole: VmS is no line's name.
    EXPECT_EQ(host::kib_field(status, "VmS"), std::nullopt);
    EXPECT_EQ(host::kib_field("MemTotal:       24568836 kB\nMemFree: 1 kB", "MemTotal"), 24568836ull * 1024);
    EXPECT_EQ(host::kib_field("VmSize:\tlots kB\n", "VmSize"), std::nullopt);
    EXPECT_EQ(host::kib_field("VmSize:\t12\n", "VmSize"), std::nullopt);
    EXPECT_EQ(host::kib_field("", "VmSize"), std::nullopt);
}

TEST(MemoryBudget, TheLimitFilesAreThoseOfTheOwnCgroupAndEveryOneAbove) {
    struct files_case {
        std::string_view self_cgroup;
        std::vector<std::string> files;
    };
    const std::vector<files_case> cases = {
        // cgroup v2, in a container's namespace or at the top.
        {"0::/\n", {"/sys/fs/cgroup/memory.max"}},
        {"0::/user.slice/user-0.slice/session-3.scope\n",
         {"/sys/fs/cgroup/user.slice/user-0.slice/session-3.scope/memory.max",
          "/sys/fs/cgroup/user.slice/user-0.slice/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
          "/sys/fs/cgroup/memory.max"}},
        // cgroup v1: only the memory controller's line counts.
        {"12:cpu,cpuacct:/docker/abc\n11:memory:/docker/abc\n1:name=systemd:/docker/abc\n",
         {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "/sys/fs/cgroup/memory/docker/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"4:memory,hugetlb:/\n", {"/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"5:memoryless:/x\n", {}},
        {"", {}},
        {"garbage\n0::relative\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::memory_limit_files(c.self_cgroup, "/sys/fs/cgroup"), c.files) << c.self_cgroup;
    }
}

TEST(MemoryBudget, ALimitFileSaysBytesOrNone) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        {"268435456\n", 268435456u},
        {"max\n", std::nullopt},
        {"9223372036854771712\n", std::nullopt},  // v1's "no limit"
        {"", std::nullopt},
        {"12M\n", std::nullopt},
        {"-1\n", std::nullopt},
    };
    for (const auto& [text, limit] : cases) EXPECT_EQ(host::memory_limit_of(text), limit) << text;
}

TEST(MemoryBudget, TheLeastLimitLessWhatIsUsedOfItAndTheRoomBesideTheBuffer) {
    const std::uint64_t beside = host::room_beside_buffer(2);
    // Every thread's stack is reserved in the address space.
    EXPECT_GT(host::room_beside_buffer(8), beside + 6 * 8 * mib);

    host::memory_facts nothing;
    EXPECT_EQ(host::memory_budget(nothing, 2), host::unlimited);

    host::memory_facts machine;
    machine.physical = 24 * gib;
    machine.resident = 10 * mib;
    EXPECT_EQ(host::memory_budget(machine, 2), 24 * gib - 10 * mib - beside);

    host::memory_facts container = machine;
    container.cgroup_limit = 512 * mib;
    EXPECT_EQ(host::memory_budget(container, 2), 512 * mib - 10 * mib - beside);

    host::memory_facts ulimit = container;
    ulimit.address_space_limit = 256 * mib;
    ulimit.address_space = 40 * mib;  // code and libraries: far more than is resident
    EXPECT_EQ(host::memory_budget(ulimit, 2), 256 * mib - 40 * mib - beside);

    host::memory_facts data = ulimit;
    data.data_limit = 128 * mib;
    data.data = 5 * mib;
    EXPECT_EQ(host::memory_budget(data, 2), 128 * mib - 5 * mib - beside);

    host::memory_facts tight = machine;
    tight.address_space_limit = beside;
    EXPECT_EQ(host::memory_budget(tight, 2), 0u);
}

// This process's own budget: within the installed memory, and what the
// in-process tests pass when they do not name one is no limit at all.
TEST(MemoryBudget, ThisRunsBudgetIsWithinTheMachine) {
    const host::limits here = host::limits_of_this_run();
    EXPECT_GT(here.memory, 0u);
    EXPECT_EQ(host::limits{2}.memory, host::unlimited);
}

}  // namespace
