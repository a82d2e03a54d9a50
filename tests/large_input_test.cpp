// Inputs far larger than the old programs could count or hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;

// Enough for the programs' own needs, far too little for any buffer below, so
// that a failed guard shows as a failure rather than as the machine swapping.
constexpr unsigned long long address_space_cap = 4ull << 30;

// Sparse binary files whose counts need more than 32 bits: the count line
// prints them in full, and the buffer that neither memory nor the disk can
// hold is refused with the allocation message, before the output is touched.
// A count wrapped to 32 bits would print 0 or 1 and fail or succeed
// differently.
TEST(LargeInput, CountsBeyond32BitsAreNotWrappedAndTheBufferIsRefused) {
#ifdef PROGRAMS_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the cap allows";
#endif
    temp_dir dir;
    // Buffers of 4 and 8 TiB: beyond the cap, and beyond the disk.
    if (std::filesystem::space(dir.path).available >= std::uintmax_t{1} << 42) {
        GTEST_SKIP() << "the disk holds 4 TiB: the buffers would go to disk";
    }
    const struct {
        std::uintmax_t bytes;
        const std::string& program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {std::uintmax_t{1} << 42, spektra, {"-1", "b", "huge", "out"},
         "549755813888 COMPLEX found in huge\nerror allocating memory\n"},
        {std::uintmax_t{1} << 43, spektra, {"1", "b", "huge", "out"},
         "1099511627776 COMPLEX found in huge\nerror allocating memory\n"},
        {((std::uintmax_t{1} << 32) + 1) * 8 + 7, spektra, {"-1", "b", "huge", "out"},
         "4294967297 COMPLEX found in huge\n4294967297 is not a power of 2.\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / "huge", "");
        std::filesystem::resize_file(dir / "huge", c.bytes);
        write_file(dir / "out", "precious");
        const auto result = run_program(c.program, c.args, dir.path, address_space_cap);
        EXPECT_EQ(result.status, 1) << c.bytes;
        EXPECT_EQ(result.out, c.out) << c.bytes;
        EXPECT_EQ(result.err, "") << c.bytes;
        EXPECT_EQ(read_file(dir / "out"), "precious") << c.bytes;
        // Nothing left beside them: no temporary output, no scratch.
        EXPECT_EQ(test_support::entries(dir.path), (std::set<std::string>{"huge", "out"})) << c.bytes;
    }
}

// pairup needs no buffer of the whole input: beyond 32 bits, under a cap far
// below the input, it prints the count in full and converts, here until
// /dev/full refuses the first write.
TEST(LargeInput, PairupCountsBeyond32BitsAndConvertsInBoundedMemory) {
#ifdef PROGRAMS_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer's shadow memory takes more address space than the cap allows";
#endif
    temp_dir dir;
    const struct {
        std::uintmax_t bytes;
        std::string out;
    } cases[] = {
        {std::uintmax_t{1} << 34, "4294967296 real found in huge\nerror writing file /dev/full\n"},
        {std::uintmax_t{1} << 36, "17179869184 real found in huge\nerror writing file /dev/full\n"},
        {((std::uintmax_t{1} << 32) + 1) * 4 + 3, "4294967297 real found in huge\nerror writing file /dev/full\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / "huge", "");
        std::filesystem::resize_file(dir / "huge", c.bytes);
        const auto result = run_program(pairup, {"b", "huge", "/dev/full"}, dir.path, address_space_cap);
        EXPECT_EQ(result.status, 1) << c.bytes;
        EXPECT_EQ(result.out, c.out) << c.bytes;
        EXPECT_EQ(result.err, "") << c.bytes;
    }
}

// Random data through 2^24 records and back. Measured round-trip error
// relative to the largest input part: 2.6e-6 (below that of 2^16 records,
// since above 65,536 the twiddle factor is refreshed); allowed: 5e-6.
TEST(LargeInput, RandomTwoTo24RecordsGoThereAndBack) {
    temp_dir dir;
    constexpr std::size_t parts = std::size_t{2} << 24;
    const std::vector<float> x = test_support::random_floats(parts, 24);
    write_file(dir / "x.bin", test_support::le_floats(x));

    const auto forward = run_program(spektra, {"-1", "b", "x.bin", "spectrum.bin"}, dir.path);
    ASSERT_EQ(forward.status, 0) << forward.out;
    EXPECT_TRUE(forward.out.starts_with("16777216 COMPLEX found in x.bin\nperforming FFT\n")) << forward.out;
    const auto inverse = run_program(spektra, {"1", "b", "spectrum.bin", "back.bin"}, dir.path);
    ASSERT_EQ(inverse.status, 0) << inverse.out;

    const std::vector<float> back = test_support::floats_from_le(read_file(dir / "back.bin"));
    ASSERT_EQ(back.size(), parts);
    double worst = 0;
    double largest = 0;
    for (std::size_t k = 0; k < parts; ++k) {
        worst = std::max(worst, std::abs(static_cast<double>(back[k]) - x[k]));
        largest = std::max(largest, std::abs(static_cast<double>(x[k])));
    }
    char measured[32];
    std::snprintf(measured, sizeof measured, "%.3g", worst / largest);
    RecordProperty("round_trip_relative_error", measured);
    EXPECT_LE(worst / largest, 5e-6);
}

}  // namespace
