// The built spektra program, run as a user runs it, in a scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

const std::string spektra = SPEKTRA_BIN;

// The banner opens with an empty line, then a line starting with "spektra ", and closes with an
// empty line. Of the four newlines, one leads and one makes the closing empty line, which leaves
// two to end two lines of text.
bool is_banner(const std::string& text) {
    return text.starts_with("\nspektra ") && text.ends_with("\n\n") &&
           std::count(text.begin(), text.end(), '\n') == 4;
}

TEST(SpektraProgram, ForwardRunPrintsCountAnnouncementAndBannerOnly) {
    temp_dir dir;
    write_file(dir / "in.txt", "1 0\n2 0\n3 0\n4 0\n");
    const auto result = run_program(spektra, {"-1", "a", "in.txt", "out.txt"}, dir.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string head = "4 COMPLEX found in in.txt\nperforming FFT\n";
    // An ASSERT, because the next line cuts the head off: substr throws when the output is shorter
    // than the head.
    ASSERT_TRUE(result.out.starts_with(head)) << result.out;
    EXPECT_TRUE(is_banner(result.out.substr(head.size()))) << result.out;
    // The forward transform divides by the record count. Record 0 is (1+2+3+4)/4 = 2.5, and record
    // 1 is (1 - 2i - 3 + 4i)/4 = -0.5 + 0.5i.
    EXPECT_EQ(read_file(dir / "out.txt"), "2.500000 0.000000\n-0.500000 0.500000\n-0.500000 0.000000\n-0.500000 -0.500000\n");
}

TEST(SpektraProgram, FailuresPrintOneLineOnStandardOutputAndLeaveTheOutputAlone) {
    temp_dir dir;
    // Six records on one line with no newline at the end: records are counted by pairs of numbers,
    // not by lines.
    write_file(dir / "six.txt", "1 0 2 0 3 0 4 0 5 0 6 0");
    write_file(dir / "empty.bin", "");
    write_file(dir / "word.txt", "1 2\n3 x\n");
    // 1e39 fits a double but lies beyond the largest float, about 3.4e38, so it has to be refused
    // and not read as infinity.
    write_file(dir / "huge.txt", "1 2\n1e39 0\n");
    // The first fault decides the message: "2" with "x" is wrong twice but reports the direction
    // alone. Faults found after counting keep the count line before them, while a file that fails
    // to open or to parse prints no count. Text and binary input word a failed open differently.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "\nusage: spektra {-1|1} {a|b} infile outfile\n"},
        {{"2", "x", "six.txt", "out"}, "incorrect transform specification: use -1 or 1\n"},
        {{"1", "A", "six.txt", "out"}, "incorrect data format: must use a or b\n"},
        {{"-1", "a", "six.txt", "out"}, "6 COMPLEX found in six.txt\n6 is not a power of 2.\n"},
        {{"-1", "b", "empty.bin", "out"}, "0 COMPLEX found in empty.bin\nerror allocating memory\n"},
        {{"-1", "a", "missing.txt", "out"}, "error opening file missing.txt\n"},
        {{"-1", "b", "missing.bin", "out"}, "file error: missing.bin\n"},
        {{"-1", "a", ".", "out"}, "error opening file .\n"},
        {{"-1", "a", "word.txt", "out"}, "error reading file word.txt: not a number on line 2\n"},
        {{"-1", "a", "huge.txt", "out"}, "error reading file huge.txt: number out of range on line 2\n"},
    };
    for (const auto& c : cases) {
        // Written afresh for each case, so that a case which damaged the file could not make the
        // next one fail too.
        write_file(dir / "out", "precious");
        const auto result = run_program(spektra, c.args, dir.path);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir / "out"), "precious") << testing::PrintToString(c.args);
    }
    // The loop shows that an existing output survives; this shows that a failed run does not
    // create one either.
    run_program(spektra, {"-1", "a", "six.txt", "new"}, dir.path);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

TEST(SpektraProgram, FailedWritesAreReported) {
    temp_dir dir;
    write_file(dir / "in.txt", "1 0 2 0");
    // /dev/full opens normally and fails on writing with "no space left", so this reaches the
    // write error, while the missing directory below fails at opening. Both messages follow the
    // announcement, since the output's faults come to light after the input has been counted and
    // accepted, and no banner follows them.
    const auto full = run_program(spektra, {"-1", "a", "in.txt", "/dev/full"}, dir.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "2 COMPLEX found in in.txt\nperforming FFT\nerror writing file /dev/full\n");
    const auto missing = run_program(spektra, {"-1", "a", "in.txt", "no/such/dir"}, dir.path);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "2 COMPLEX found in in.txt\nperforming FFT\nerror opening file no/such/dir\n");
}

TEST(SpektraProgram, UnwritableStandardOutputIsAFailure) {
    temp_dir dir;
    write_file(dir / "in.txt", "1 0 2 0");
    // The shell expands "$0" to the program's path and sends standard output to a device that
    // refuses all data. No message can get through there, so the exit status has to tell of the
    // failure.
    const auto result = test_support::shell("\"$0\" -1 a in.txt out.txt > /dev/full", spektra, dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
}

TEST(SpektraProgram, InputAndOutputMayBeTheSameFile) {
    temp_dir dir;
    write_file(dir / "data.txt", "1 0 2 0 3 0 4 0");
    // The input has to be read completely before the output takes its place, or the run would
    // destroy its own data.
    ASSERT_EQ(run_program(spektra, {"-1", "a", "data.txt", "data.txt"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "data.txt"),
              "2.500000 0.000000\n-0.500000 0.500000\n-0.500000 0.000000\n-0.500000 -0.500000\n");

    // Binary: 1, 2, 3, 4 as little-endian floats with zero imaginary parts.
    const std::string ramp("\0\0\x80\x3f\0\0\0\0\0\0\0\x40\0\0\0\0\0\0\x40\x40\0\0\0\0\0\0\x80\x40\0\0\0\0", 32);
    // The length 32 is passed to the string's constructor because the literal contains zero bytes,
    // where a plain C string would end.
    write_file(dir / "data.bin", ramp);
    ASSERT_EQ(run_program(spektra, {"-1", "b", "data.bin", "data.bin"}, dir.path).status, 0);
    ASSERT_EQ(read_file(dir / "data.bin").size(), 32u);
    ASSERT_EQ(run_program(spektra, {"1", "b", "data.bin", "data.bin"}, dir.path).status, 0);
    // Byte equality is fair here: four points need no factors but 1, -1, i and -i, and dividing by
    // 4 is exact in binary. A zero that came back as -0 would differ in its sign bit and fail.
    EXPECT_EQ(read_file(dir / "data.bin"), ramp);
}

TEST(SpektraProgram, ExampleSignalGoesToSpectrumAndBack) {
    temp_dir dir;
    const std::string signal = EXAMPLES_DIR "/signal.txt";
    ASSERT_EQ(run_program(spektra, {"-1", "a", signal, "spectrum.txt"}, dir.path).status, 0);
    const auto result = run_program(spektra, {"1", "a", "spectrum.txt", "back.txt"}, dir.path);
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.starts_with("64 COMPLEX found in spectrum.txt\nperforming IFFT\n")) << result.out;

    const std::vector<double> a = test_support::numbers_in(read_file(signal));
    const std::vector<double> b = test_support::numbers_in(read_file(dir / "back.txt"));
    // 64 records of two numbers each. The size checks are ASSERTs since the loop below indexes
    // both vectors up to a.size().
    ASSERT_EQ(a.size(), 128u);
    ASSERT_EQ(a.size(), b.size());
    // Each of the 64 spectrum lines carries up to 5e-7 of text rounding, and
    // the inverse adds them up; the final printing adds another 5e-7.
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 64 * 5e-7 + 5e-7 + 1e-6) << k;
}

// Far beyond the old 65,536-record limit: all ones give an exact impulse and
// the impulse gives back all ones.
TEST(SpektraProgram, TransformsABinaryFileOfTwoTo24Records) {
    temp_dir dir;
    constexpr std::size_t n = std::size_t{1} << 24;
    std::string ones;
    ones.reserve(n * 8);
    // One record is 1.0f in little-endian order followed by a zero imaginary part. The explicit 8
    // keeps the zero bytes in.
    for (std::size_t k = 0; k < n; ++k) ones.append("\0\0\x80\x3f\0\0\0\0", 8);
    write_file(dir / "ones.bin", ones);

    const auto forward = run_program(spektra, {"-1", "b", "ones.bin", "spectrum.bin"}, dir.path);
    ASSERT_EQ(forward.status, 0) << forward.out;
    EXPECT_TRUE(forward.out.starts_with("16777216 COMPLEX found in ones.bin\n"));
    // Forward, the 2^24 ones add up to 2^24 and are divided by 2^24: record 0 is exactly 1 and the
    // rest is zero bytes.
    std::string impulse(n * 8, '\0');
    impulse.replace(0, 4, "\0\0\x80\x3f", 4);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of 128 MiB on a
    // mismatch.
    EXPECT_TRUE(read_file(dir / "spectrum.bin") == impulse);

    ASSERT_EQ(run_program(spektra, {"1", "b", "spectrum.bin", "back.bin"}, dir.path).status, 0);
    EXPECT_TRUE(read_file(dir / "back.bin") == ones);
}

}  // namespace
