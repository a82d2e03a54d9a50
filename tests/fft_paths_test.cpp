// Every instruction-set path of the engine against the plain version, bit
// for bit, on one, two, three and the default number of threads. This file is also built against a copy of the engine compiled with
// fused multiply-adds allowed everywhere, which must not change one bit.
#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <stdexcept>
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

// Runs every size 2^first .. 2^last in both directions on the given path,
// with each thread count.
void expect_oracle_results(path p, int first, int last) {
    for (int e = first; e <= last; ++e) {
        const std::size_t n = std::size_t{1} << e;
        const records x = awkward_records(n, static_cast<std::uint32_t>(7000 + e));
        for (int sign : {-1, 1}) {
            records theirs = x;
            oracle::fft_in_place(theirs, sign);
            for (int threads : {1, 2, 3, omp_get_num_procs()}) {
                records ours = x;
                fft::detail::fft_in_place_on(p, ours, sign, threads);
                EXPECT_TRUE(same_bits(ours, theirs)) << "n = " << n << ", sign " << sign << ", " << threads
                                                     << " threads, first difference at " << first_difference(ours, theirs);
            }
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

// A size that is not a power of two would run the butterflies past the end
// of the buffer: every path refuses it and leaves the buffer alone. An empty
// buffer is left as it is.
TEST_P(EnginePath, RefusesSizesThatAreNotPowersOfTwo) {
    for (std::size_t n : {std::size_t{3}, std::size_t{6}, std::size_t{12}, std::size_t{1000}, std::size_t{65537}}) {
        const records x = random_records(n, static_cast<std::uint32_t>(n));
        records y = x;
        EXPECT_THROW(fft::detail::fft_in_place_on(GetParam(), y, -1, 2), std::invalid_argument) << n;
        EXPECT_TRUE(same_bits(x, y)) << n;
    }
    records empty;
    EXPECT_NO_THROW(fft::detail::fft_in_place_on(GetParam(), empty, 1, 2));
}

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
    fft::detail::fft_in_place_on(best, direct, -1, 2);
    fft::fft_in_place(dispatched, -1, 2);
    EXPECT_TRUE(same_bits(direct, dispatched));

    // The public entry points refuse what the paths refuse.
    records six(6);
    EXPECT_THROW(fft::fft_in_place(six, 1, 2), std::invalid_argument);
    EXPECT_THROW(fft::forward_fft(six, 2), std::invalid_argument);
    EXPECT_THROW(fft::inverse_fft(six, 2), std::invalid_argument);
}

}  // namespace
