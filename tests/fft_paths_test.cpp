// Every instruction-set path of the engine against the plain version, bit
// for bit. This file is also built against a copy of the engine compiled with
// fused multiply-adds allowed everywhere, which must not change one bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "fft/detail.hpp"
#include "fft/fft.hpp"
#include "fft_oracle.hpp"
#include "fft_records.hpp"

namespace {

using namespace fft_records;
using fft::detail::path;

std::string path_name(const testing::TestParamInfo<path>& info) {
    switch (info.param) {
    case path::portable: return "portable";
    case path::avx2: return "avx2";
    case path::avx512: return "avx512";
    }
    return "unknown";
}

// Runs every size 2^first .. 2^last in both directions on the given path.
void expect_oracle_results(path p, int first, int last) {
    for (int e = first; e <= last; ++e) {
        const std::size_t n = std::size_t{1} << e;
        const records x = awkward_records(n, static_cast<std::uint32_t>(7000 + e));
        for (int sign : {-1, 1}) {
            records ours = x;
            records theirs = x;
            fft::detail::fft_in_place_on(p, ours, sign);
            oracle::fft_in_place(theirs, sign);
            EXPECT_TRUE(same_bits(ours, theirs))
                << "n = " << n << ", sign " << sign << ", first difference at " << first_difference(ours, theirs);
        }
    }
}

class EnginePath : public testing::TestWithParam<path> {
protected:
    void SetUp() override {
        if (!fft::detail::path_supported(GetParam())) GTEST_SKIP() << "this CPU or build lacks the path";
    }
};

TEST_P(EnginePath, EqualsOracleForEveryPowerOfTwoUpTo2To20) { expect_oracle_results(GetParam(), 0, 20); }

// Sizes where one run takes seconds: opt in with SPEKTRA_SLOW_TESTS=1.
TEST_P(EnginePath, EqualsOracleUpTo2To24WhenSlowTestsAreOn) {
    const char* slow = std::getenv("SPEKTRA_SLOW_TESTS");
    if (slow == nullptr || std::string_view(slow) != "1") GTEST_SKIP() << "set SPEKTRA_SLOW_TESTS=1 to run";
    expect_oracle_results(GetParam(), 21, 24);
}

INSTANTIATE_TEST_SUITE_P(AllPaths, EnginePath, testing::Values(path::portable, path::avx2, path::avx512), path_name);

TEST(EngineDispatch, TakesTheWidestSupportedPath) {
    const path best = fft::detail::best_path();
    EXPECT_TRUE(fft::detail::path_supported(best));
    if (fft::detail::path_supported(path::avx512)) {
        EXPECT_EQ(best, path::avx512);
    }
    // The public entry point is the dispatched one.
    const records x = awkward_records(4096, 11);
    records direct = x;
    records dispatched = x;
    fft::detail::fft_in_place_on(best, direct, -1);
    fft::fft_in_place(dispatched, -1);
    EXPECT_TRUE(same_bits(direct, dispatched));
}

}  // namespace
