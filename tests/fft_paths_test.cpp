// Every instruction-set path of the engine against the plain version, bit
// for bit, on one, two, three and the default number of threads. This file is also built against a copy of the engine compiled with
// fused multiply-adds allowed everywhere, which must not change one bit.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fft/bit_reversal.hpp"
#include "fft/detail.hpp"
#include "fft/disk_plan.hpp"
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

// The transforms a run asks for: either direction unscaled, and the forward
// one divided by N in its last stage.
struct direction {
    int sign;
    bool divided;
};
constexpr direction directions[] = {{-1, false}, {1, false}, {-1, true}};

records oracle_result(const records& x, direction d) {
    records theirs = x;
    if (d.divided) {
        oracle::forward_fft(theirs);
    } else {
        oracle::fft_in_place(theirs, d.sign);
    }
    return theirs;
}

// Runs every size 2^first .. 2^last in each direction on the given path,
// with each thread count.
void expect_oracle_results(path p, int first, int last) {
    for (int e = first; e <= last; ++e) {
        const std::size_t n = std::size_t{1} << e;
        const records x = awkward_records(n, static_cast<std::uint32_t>(7000 + e));
        for (const direction d : directions) {
            const records theirs = oracle_result(x, d);
            for (int threads : {1, 2, 3, omp_get_num_procs()}) {
                records ours = x;
                fft::detail::fft_in_place_on(p, ours, d.sign, threads, d.divided ? n : 0);
                EXPECT_TRUE(same_bits(ours, theirs)) << "n = " << n << ", sign " << d.sign
                                                     << (d.divided ? ", divided by N, " : ", ") << threads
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

// A plan run again reads the table of twiddle factors its first run filled
// beside the butterflies: each later run, on another team, must still give
// the plain version's bits, in every form the table takes (one block with
// the walk finishing its last sequence, several blocks with the walk
// carried among them, the middle stages' with restarts).
TEST_P(EnginePath, APlanRunAgainGivesTheSameBits) {
    for (int e : {0, 1, 2, 3, 4, 5, 10, 11, 12, 14, 16, 17, 18}) {
        const std::size_t n = std::size_t{1} << e;
        const records x = awkward_records(n, static_cast<std::uint32_t>(9100 + e));
        for (const direction d : directions) {
            const records theirs = oracle_result(x, d);
            fft::plan plan = fft::detail::plan_on(GetParam(), n, d.sign, d.divided ? n : 0);
            int run = 0;
            for (int threads : {1, 1, 2, 3}) {
                records ours = x;
                plan.execute(ours, threads);
                EXPECT_TRUE(same_bits(ours, theirs)) << "n = " << n << ", sign " << d.sign
                                                     << (d.divided ? ", divided by N" : "") << ", run " << ++run
                                                     << " on " << threads << " threads, first difference at "
                                                     << first_difference(ours, theirs);
            }
        }
    }
}

// Sizes where one run takes seconds: opt in with SPEKTRA_SLOW_TESTS=1.
TEST_P(EnginePath, EqualsOracleUpTo2To24WhenSlowTestsAreOn) {
    const char* slow = std::getenv("SPEKTRA_SLOW_TESTS");
    if (slow == nullptr || std::string_view(slow) != "1") GTEST_SKIP() << "set SPEKTRA_SLOW_TESTS=1 to run";
    expect_oracle_results(GetParam(), 21, 24);
}

// The transform as it runs on disk, held in memory: each region's records
// (every R-th) transformed alone into its slot, then each late pass on rows
// gathered from the whole and put back, as fft/disk_plan.hpp lays them out;
// the last pass divides by `divisor` where it is not 0.
records through_rows(path p, const records& x, const fft::disk_plan& plan, int sign, int threads,
                     std::size_t divisor) {
    const std::size_t m = plan.group();
    const std::size_t regions = plan.regions();
    records whole(x.size());
    for (std::size_t r = 0; r < regions; ++r) {
        records slot(m);
        for (std::size_t i = 0; i < m; ++i) slot[i] = x[r + regions * i];
        fft::detail::fft_in_place_on(p, slot, sign, threads);
        const std::size_t at = fft::detail::reverse_bits(r, static_cast<unsigned>(plan.k - plan.g)) * m;
        std::copy(slot.begin(), slot.end(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const fft::late_pass& pass : plan.late) {
        const std::size_t span = std::size_t{1} << pass.first_stage;
        const std::size_t rows = std::size_t{1} << pass.depth;
        const std::size_t steps = span / pass.stretch;
        const std::size_t blocks = x.size() / (span * rows);
        records data(rows * pass.stretch);
        for (std::size_t b = 0; b < blocks * steps; ++b) {
            const std::size_t first_step = b % steps * pass.stretch;
            const auto row_at = [&](std::size_t j) {
                return static_cast<std::ptrdiff_t>(b / steps * span * rows + j * span + first_step);
            };
            for (std::size_t j = 0; j < rows; ++j) {
                std::copy_n(whole.begin() + row_at(j), pass.stretch, data.begin() + static_cast<std::ptrdiff_t>(j * pass.stretch));
            }
            fft::detail::late_stages_on_rows_on(p, data, pass.stretch, pass.first_stage, pass.depth, first_step, sign,
                                                threads, &pass == &plan.late.back() ? divisor : 0);
            for (std::size_t j = 0; j < rows; ++j) {
                std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(j * pass.stretch), pass.stretch, whole.begin() + row_at(j));
            }
        }
    }
    return whole;
}

// Rows of the least group and larger, one pass and several, of every depth
// up to the deepest a least group allows, and rows from every step of a
// stage (several batches per block): the result is the plain version's.
TEST_P(EnginePath, LateStagesOnRowsEqualTheOracle) {
    const auto pass = [](int first_stage, int depth, int g) { return fft::late_pass{first_stage, depth, std::size_t{1} << (g - depth)}; };
    const std::vector<fft::disk_plan> plans{
        {19, 17, {pass(17, 2, 17)}},
        {20, 17, {pass(17, 1, 17), pass(18, 2, 17)}},
        {20, 17, {pass(17, 3, 17)}},
        {21, 17, {pass(17, 4, 17)}},
        {20, 18, {pass(18, 1, 18), pass(19, 1, 18)}},
    };
    std::map<std::pair<int, int>, records> oracle_of;
    for (const fft::disk_plan& plan : plans) {
        const std::size_t n = std::size_t{1} << plan.k;
        const records x = awkward_records(n, static_cast<std::uint32_t>(9100 + plan.k));
        for (const direction d : directions) {
            auto [known, fresh] = oracle_of.try_emplace({plan.k, d.divided ? 0 : d.sign}, records{});
            if (fresh) known->second = oracle_result(x, d);
            for (int threads : {1, 3}) {
                const records ours = through_rows(GetParam(), x, plan, d.sign, threads, d.divided ? n : 0);
                EXPECT_TRUE(same_bits(ours, known->second))
                    << "2^" << plan.k << " in groups of 2^" << plan.g << ", " << plan.late.size() << " passes, sign "
                    << d.sign << (d.divided ? ", divided by N, " : ", ") << threads << " threads, first difference at "
                    << first_difference(ours, known->second);
            }
        }
    }
}

// Rows no transform on disk has would pair records of different stages or
// take factors where no restart is: refused, the rows left alone.
TEST_P(EnginePath, LateStagesOnRowsRefuseRowsNoPlanHas) {
    struct bad_rows {
        std::size_t records, stretch;
        int first_stage, depth;
        std::size_t first_step;
    };
    for (const bad_rows& b : {bad_rows{1 << 15, 1 << 14, 16, 1, 0},   // restarts only above 65,536 records
                              bad_rows{1 << 15, 1 << 14, 17, 2, 0},   // fewer rows than the depth asks
                              bad_rows{1 << 15, 1 << 14, 17, 1, 128}, // a run starting between restarts
                              bad_rows{1 << 15, 1 << 14, 17, 1, 1 << 17}, // steps beyond the stage
                              bad_rows{0, 0, 17, 1, 0}}) {
        records rows = random_records(b.records, 5);
        const records before = rows;
        EXPECT_THROW(fft::detail::late_stages_on_rows_on(GetParam(), rows, b.stretch, b.first_stage, b.depth, b.first_step,
                                                         -1, 2),
                     std::invalid_argument)
            << b.records << " records, stretch " << b.stretch << ", stage " << b.first_stage;
        EXPECT_TRUE(same_bits(rows, before));
    }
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
    // A plan runs on buffers of its own size alone.
    fft::plan plan = fft::detail::plan_on(GetParam(), 1024, -1);
    for (std::size_t n : {std::size_t{512}, std::size_t{2048}}) {
        const records x = random_records(n, 5);
        records y = x;
        EXPECT_THROW(plan.execute(y, 2), std::invalid_argument) << n;
        EXPECT_TRUE(same_bits(x, y)) << n;
    }
    // A divisor that is not a power of two has no exact inverse in float.
    for (std::size_t divisor : {std::size_t{3}, std::size_t{1000}}) {
        const records x = random_records(1024, 3);
        records y = x;
        EXPECT_THROW(fft::detail::fft_in_place_on(GetParam(), y, -1, 2, divisor), std::invalid_argument) << divisor;
        EXPECT_TRUE(same_bits(x, y)) << divisor;
    }
}

// The factors that restart a twiddle sequence have the bits of cos and sin
// rounded to float: at every restart of every stage from 2^11 to 2^24 in
// both directions, at angles anywhere in (-4, 4), and at angles whose cos or
// sin lies next to the midpoint of two floats, where only the library's
// functions can tell which way it rounds.
TEST_P(EnginePath, RestartFactorsHaveTheBitsOfTheLibrarysCosAndSin) {
    std::vector<double> theta;
    for (const int sign : {-1, 1}) {
        for (std::size_t span = std::size_t{1} << 11; span <= std::size_t{1} << 24; span *= 2) {
            const double angle = 3.1415926536 / static_cast<double>(sign * static_cast<std::int64_t>(span));
            for (std::size_t m = 16; m < span; m += 16) theta.push_back(static_cast<double>(m) * angle);
        }
    }
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> anywhere(-4.0, 4.0);
    for (int i = 0; i < 100000; ++i) theta.push_back(anywhere(random));
    std::uniform_real_distribution<float> part(1e-6f, 1.0f);
    for (int i = 0; i < 20000; ++i) {
        const float f = part(random);
        const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, 2.0f))) / 2;
        const double on_cos = std::acos(midpoint);
        const double on_sin = std::asin(midpoint);
        for (const double t : {on_cos, -on_cos, on_sin, -on_sin, 3.14159265358979323846 - on_sin}) theta.push_back(t);
    }
    std::vector<double> re(theta.size());
    std::vector<double> im(theta.size());
    fft::detail::restart_factors_on(GetParam(), theta.data(), theta.size(), re.data(), im.data());
    const auto bits = [](double x) { return std::bit_cast<std::uint32_t>(static_cast<float>(x)); };
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < theta.size(); ++i) {
        const bool same = bits(re[i]) == bits(std::cos(theta[i])) && bits(im[i]) == bits(std::sin(theta[i]));
        if (!same && ++wrong <= 5) {
            ADD_FAILURE() << "angle " << theta[i] << ": " << re[i] << ", " << im[i] << " instead of "
                          << static_cast<float>(std::cos(theta[i])) << ", " << static_cast<float>(std::sin(theta[i]));
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << theta.size();
}

// The bit reversal's tiles written either way, on the plain swaps' sizes,
// both tile sizes, and a buffer that is not 16-byte aligned: each record,
// bits and all, at its reversed index, and nothing beside the buffer
// written.
TEST(BitReversal, EveryWayOfStoringPutsEachRecordAtItsReversedIndex) {
    using fft::detail::stores;
    const std::pair<stores, const char*> kinds[] = {
        {stores::cached, "cached"}, {stores::streaming, "streaming"}, {stores::by_size, "by size"}};
    for (const auto& [kind, kind_name] : kinds) {
        for (const unsigned log_n : {8u, 10u, 13u, 17u, 18u, 21u}) {
            for (const int threads : {1, 2, 3}) {
                for (const std::size_t offset : {std::size_t{0}, std::size_t{1}}) {
                    SCOPED_TRACE(testing::Message() << kind_name << " stores, 2^" << log_n << ", "
                                                    << threads << " threads, offset " << offset);
                    const std::size_t n = std::size_t{1} << log_n;
                    std::vector<std::complex<float>> storage(n + 2);
                    // Every record distinct in its bits: its index in the real
                    // part, its complement in the imaginary one.
                    const auto record_of = [](std::size_t i) {
                        const auto index = static_cast<std::uint32_t>(i);
                        return std::complex<float>(std::bit_cast<float>(index), std::bit_cast<float>(~index));
                    };
                    for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = record_of(i + 7777777);
                    const std::vector<std::complex<float>> before = storage;
                    std::complex<float>* const x = storage.data() + offset;
                    for (std::size_t i = 0; i < n; ++i) x[i] = record_of(i);
                    fft::detail::bit_reverse(x, n, threads, kind);
                    std::size_t misplaced = 0;
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::complex<float> want = record_of(fft::detail::reverse_bits(i, log_n));
                        if (std::bit_cast<std::uint64_t>(x[i]) != std::bit_cast<std::uint64_t>(want)) ++misplaced;
                    }
                    EXPECT_EQ(misplaced, 0u);
                    std::size_t outside_changed = 0;
                    for (std::size_t i = 0; i < storage.size(); ++i) {
                        const bool outside = i < offset || i >= offset + n;
                        if (outside && std::bit_cast<std::uint64_t>(storage[i]) != std::bit_cast<std::uint64_t>(before[i])) {
                            ++outside_changed;
                        }
                    }
                    EXPECT_EQ(outside_changed, 0u);
                }
            }
        }
    }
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
