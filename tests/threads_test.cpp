#include "host/limits.hpp"
#include "host/machine.hpp"
#include "host/quota.hpp"
#include "host/stack.hpp"

#include <gtest/gtest.h>
#include <omp.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct quota_case {
    std::string_view text;
    std::optional<int> cpus;
};

TEST(CgroupQuota, V2CpuMaxGivesTheQuotaOverThePeriodRoundedUp) {
    const std::vector<quota_case> cases = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000\n", 2},
        {"50000 100000", 1},
        {"1 100000\n", 1},
        {"400000 50000", 8},
        {"  300000   100000  \n", 3},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"-5 100000", std::nullopt},
        {"100000 100000 7", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(host::cpus_of_quota(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(CgroupQuota, V1FilesGiveTheQuotaOverThePeriodRoundedUp) {
    struct v1_case {
        std::string_view quota;
        std::string_view period;
        std::optional<int> cpus;
    };
    const std::vector<v1_case> cases = {
        {"-1\n", "100000\n", std::nullopt},
        {"200000\n", "100000\n", 2},
        {"250000\n", "100000\n", 3},
        {"10000\n", "100000\n", 1},
        {"", "100000\n", std::nullopt},
        {"100000\n", "x\n", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::cpus_of_quota(c.quota, c.period), c.cpus) << '"' << c.quota << "\" / \"" << c.period << '"';
    }
}

TEST(CgroupQuota, TheQuotaFilesAreThoseOfTheOwnCgroupAndEveryOneAbove) {
    struct files_case {
        std::string_view self_cgroup;
        std::vector<host::quota_files> files;
    };
    const std::vector<files_case> cases = {
        {"0::/\n", {{"/sys/fs/cgroup/cpu.max", ""}}},
        {"0::/kubepods/pod1/c2\n",
         {{"/sys/fs/cgroup/kubepods/pod1/c2/cpu.max", ""},
          {"/sys/fs/cgroup/kubepods/pod1/cpu.max", ""},
          {"/sys/fs/cgroup/kubepods/cpu.max", ""},
          {"/sys/fs/cgroup/cpu.max", ""}}},
        // cgroup v1: the cpu controller's line, alone or with cpuacct; not cpuset's.
        {"3:cpuset:/a\n2:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
         {{"/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/docker/abc/cpu.cfs_period_us"},
          {"/sys/fs/cgroup/cpu/docker/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/docker/cpu.cfs_period_us"},
          {"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/cpu.cfs_period_us"}}},
        {"1:cpu:/\n", {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "/sys/fs/cgroup/cpu/cpu.cfs_period_us"}}},
        {"2:cpuacct:/x\n4:cpuset:/x\n", {}},
        {"", {}},
        {"garbage\n0::relative\n", {}},
    };
    for (const auto& c : cases) {
        const auto files = host::quota_files_of(c.self_cgroup, "/sys/fs/cgroup");
        ASSERT_EQ(files.size(), c.files.size()) << c.self_cgroup;
        for (std::size_t k = 0; k < files.size(); ++k) {
            EXPECT_EQ(files[k].quota, c.files[k].quota) << c.self_cgroup;
            EXPECT_EQ(files[k].period, c.files[k].period) << c.self_cgroup;
        }
    }
}

// OMP_STACKSIZE as GCC's OpenMP runtime reads it.
TEST(ThreadStack, OmpStacksizeIsReadAsOpenMpReadsIt) {
    constexpr std::uint64_t kib = 1024;
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        {"256M", 256 * kib * kib},
        {"256m", 256 * kib * kib},
        {"512", 512 * kib},  // KiB where no unit is given
        {"64k", 64 * kib},
        {"1G", kib * kib * kib},
        {"100000B", 100000},
        {"  16 M  ", 16 * kib * kib},
        {"+8M", 8 * kib * kib},
        {"0", 0},
        {"-1B", UINT64_MAX},  // strtoul's wrap
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"M", std::nullopt},
        {"8MB", std::nullopt},
        {"8 T", std::nullopt},
        {"8.5M", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},  // beyond 64 bits
        {"-1", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(host::openmp_stack_size(text), bytes) << '"' << text << '"';
}

TEST(ThreadStack, OmpStacksizeBeforeGompStacksizeBeforeTheUsualStack) {
    constexpr std::uint64_t usual = 8 << 20;
    constexpr std::uint64_t least = 16384;
    EXPECT_EQ(host::openmp_thread_stack(nullptr, nullptr, usual, least), usual);
    EXPECT_EQ(host::openmp_thread_stack("256M", "1M", usual, least), 256u << 20);
    EXPECT_EQ(host::openmp_thread_stack(nullptr, "1M", usual, least), 1u << 20);
    // A text the runtime refuses leaves the next; a size the C library
    // refuses leaves the usual stack.
    EXPECT_EQ(host::openmp_thread_stack("lots", "2M", usual, least), 2u << 20);
    EXPECT_EQ(host::openmp_thread_stack("1K", "2M", usual, least), usual);
    EXPECT_EQ(host::openmp_thread_stack("lots", "also", usual, least), usual);
}

// The CPUs this process may run on: its affinity mask on Linux, elsewhere
// the processors OpenMP counts.
int cpus_allowed() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    return CPU_COUNT(&allowed);
#else
    return omp_get_num_procs();
#endif
}

void set_variable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void unset_variable(const char* name) {
#if defined(_WIN32)
    _putenv_s(name, "");  // an empty value removes the variable
#else
    unsetenv(name);
#endif
}

// OMP_NUM_THREADS wins, as OpenMP has read it; without it the count is at
// least one and at most the CPUs the process may run on. The environment and
// OpenMP's count are restored afterwards.
TEST(DefaultThreads, FollowAffinityUnlessOmpNumThreadsIsSet) {
    const char* saved = std::getenv("OMP_NUM_THREADS");
    const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
    const int threads_before = omp_get_max_threads();

    set_variable("OMP_NUM_THREADS", "3");
    omp_set_num_threads(5);
    EXPECT_EQ(host::limits_of_this_run().threads, 5);

    unset_variable("OMP_NUM_THREADS");
    const int threads = host::limits_of_this_run().threads;
    const int cpus = cpus_allowed();
    ASSERT_GE(cpus, 1);
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, cpus);

    if (was) set_variable("OMP_NUM_THREADS", was->c_str());
    omp_set_num_threads(threads_before);
}

#if !defined(_WIN32)
// The probe starts threads at the stack size it is given: a stack larger
// than any address space starts none, an ordinary one starts them all.
TEST(StartableThreads, AsManyAsStartAtTheStackOpenMpGives) {
    EXPECT_EQ(host::startable_threads(0, 0), 0);
    EXPECT_EQ(host::startable_threads(3, 0), 3);
    EXPECT_EQ(host::startable_threads(3, std::uint64_t{1} << 20), 3);
    EXPECT_EQ(host::startable_threads(2, std::uint64_t{1} << 62), 0);
}

// The stack the run counts for each thread is the one OMP_STACKSIZE asks for.
TEST(StartableThreads, TheRunsStackFollowsOmpStacksize) {
    const char* saved = std::getenv("OMP_STACKSIZE");
    const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
    set_variable("OMP_STACKSIZE", "3M");
    EXPECT_EQ(host::limits_of_this_run().stack_bytes, 3u << 20);
    unset_variable("OMP_STACKSIZE");
    const host::limits usual = host::limits_of_this_run();
    EXPECT_EQ(usual.stack_bytes, usual.usual_stack_bytes);
    EXPECT_GE(usual.stack_bytes, host::least_thread_stack());
    if (was) set_variable("OMP_STACKSIZE", was->c_str());
}
#endif

}  // namespace
