#include "host/limits.hpp"
#include "host/quota.hpp"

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

}  // namespace
