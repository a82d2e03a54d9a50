#include "samples/threads.hpp"

#include <gtest/gtest.h>
#include <omp.h>
#include <sched.h>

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
    for (const auto& c : cases) EXPECT_EQ(samples::cpus_of_quota(c.text), c.cpus) << '"' << c.text << '"';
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
        EXPECT_EQ(samples::cpus_of_quota(c.quota, c.period), c.cpus) << '"' << c.quota << "\" / \"" << c.period << '"';
    }
}

// OMP_NUM_THREADS wins; without it the count is at most the CPUs the process
// may run on. The environment and the thread count are restored afterwards.
TEST(DefaultThreads, FollowAffinityUnlessOmpNumThreadsIsSet) {
    const char* saved = std::getenv("OMP_NUM_THREADS");
    const std::optional<std::string> was = saved ? std::optional<std::string>(saved) : std::nullopt;
    const int threads_before = omp_get_max_threads();

    setenv("OMP_NUM_THREADS", "3", 1);
    omp_set_num_threads(5);
    samples::use_default_threads();
    EXPECT_EQ(omp_get_max_threads(), 5);

    unsetenv("OMP_NUM_THREADS");
    samples::use_default_threads();
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_GE(omp_get_max_threads(), 1);
    EXPECT_LE(omp_get_max_threads(), CPU_COUNT(&allowed));

    if (was) setenv("OMP_NUM_THREADS", was->c_str(), 1);
    omp_set_num_threads(threads_before);
}

}  // namespace
