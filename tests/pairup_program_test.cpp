// The built pairup program, alone and in the chain with spektra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using test_support::numbers_in;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

const std::string pairup = PAIRUP_BIN;
const std::string spektra = SPEKTRA_BIN;

TEST(PairupProgram, ConvertsAndPrintsCountAndBannerOnly) {
    temp_dir dir;
    write_file(dir / "w.txt", "1 2.5 -3\n");
    const auto result = run_program(pairup, {"a", "w.txt", "w.cpx"}, dir.path);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("3 real found in w.txt\n\npairup ")) << result.out;
    EXPECT_TRUE(result.out.ends_with("\n\n"));
    EXPECT_EQ(read_file(dir / "w.cpx"), "1.000000 0.000000\n2.500000 0.000000\n-3.000000 0.000000\n");
}

TEST(PairupProgram, FailuresPrintOneLineOnStandardOutputAndLeaveTheOutputAlone) {
    temp_dir dir;
    write_file(dir / "empty.txt", "");
    write_file(dir / "word.txt", "1\n2\nthree\n");
    // The rows pin the order of the checks. With "c" and a missing input the format message wins,
    // so the letter is judged before the input is opened, and the empty file still gets its count
    // printed before the refusal.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, "\nusage: pairup {a|b} infile outfile\n"},
        {{"a", "w.txt"}, "\nusage: pairup {a|b} infile outfile\n"},
        {{"c", "missing", "out"}, "incorrect data format specification: must use a or b\n"},
        {{"a", "missing", "out"}, "error opening file missing\n"},
        {{"b", "missing", "out"}, "file error: missing\n"},
        {{"b", ".", "out"}, "file error: .\n"},
        {{"a", "empty.txt", "out"}, "0 real found in empty.txt\nfatal error allocating memory\n"},
        {{"a", "word.txt", "out"}, "error reading file word.txt: not a number on line 3\n"},
    };
    for (const auto& c : cases) {
        write_file(dir / "out", "precious");
        const auto result = run_program(pairup, c.args, dir.path);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_file(dir / "out"), "precious") << testing::PrintToString(c.args);
    }
    // In the rows above the output existed beforehand; here it does not, and the refused run must
    // not create it.
    run_program(pairup, {"a", "empty.txt", "new"}, dir.path);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    write_file(dir / "w.txt", "1 2");
    // /dev/full can be opened but refuses written data, so the failure comes after the count is
    // printed, and no banner may follow it.
    const auto full = run_program(pairup, {"a", "w.txt", "/dev/full"}, dir.path);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.out, "2 real found in w.txt\nerror writing file /dev/full\n");
}

// The converter takes six reals without complaint, because the power of 2 matters only to the
// transform. Each real gives one complex record, hence 6 and not 3.
TEST(PairupProgram, SixValuesConvertAndSpektraRejectsTheCount) {
    temp_dir dir;
    write_file(dir / "six.txt", "1 2 3 4 5 6");
    ASSERT_EQ(run_program(pairup, {"a", "six.txt", "six.cpx"}, dir.path).status, 0);
    const auto result = run_program(spektra, {"-1", "a", "six.cpx", "out"}, dir.path);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "6 COMPLEX found in six.cpx\n6 is not a power of 2.\n");
}

// A binary output is twice the size of its input, 8 bytes for 4, so writing straight over the
// input could destroy values not yet read.
TEST(PairupProgram, InputAndOutputMayBeTheSameFile) {
    temp_dir dir;
    write_file(dir / "w", "1 -2");
    ASSERT_EQ(run_program(pairup, {"a", "w", "w"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "w"), "1.000000 0.000000\n-2.000000 0.000000\n");
    // The length is given because the data starts with a zero byte, which would end a plain C
    // string at once.
    write_file(dir / "w", std::string("\0\0\x80\x3f", 4));
    ASSERT_EQ(run_program(pairup, {"b", "w", "w"}, dir.path).status, 0);
    EXPECT_EQ(read_file(dir / "w"), std::string("\0\0\x80\x3f\0\0\0\0", 8));
}

// Real samples to spectrum and back, as the README shows it, in both forms.
TEST(PairupProgram, ChainToSpectrumAndBack) {
    temp_dir dir;
    constexpr int n = 256;
    std::vector<float> wave(n);
    for (int k = 0; k < n; ++k)
        wave[static_cast<std::size_t>(k)] = static_cast<float>(std::sin(0.3 * k) + 0.25 * std::cos(1.7 * k));

    // to_string keeps six decimals, so the text input may already differ from wave by 5e-7; the
    // 1e-6 in the text tolerance, 256 * 5e-7 + 1e-6 = 1.29e-4, leaves room for that.
    std::string text;
    for (float v : wave) text += std::to_string(v) + "\n";
    write_file(dir / "wave.txt", text);
    write_file(dir / "wave.bin", test_support::le_floats(wave));

    // Text: 256 lines of spectrum each rounded to 5e-7, summed by the inverse.
    // Binary: only the transform's own rounding.
    const struct {
        const char* format;
        const char* wave;
        double tolerance;
    } forms[] = {{"a", "wave.txt", n * 5e-7 + 1e-6}, {"b", "wave.bin", 4e-6}};
    for (const auto& form : forms) {
        // A failed program is reported with its output and the chain goes on; the printed text is
        // returned so that the caller can check the count.
        const auto step = [&](const std::string& program, std::vector<std::string> args) {
            const auto result = run_program(program, args, dir.path);
            EXPECT_EQ(result.status, 0) << result.out;
            return result.out;
        };
        EXPECT_TRUE(step(pairup, {form.format, form.wave, "wave.cpx"}).starts_with("256 real found"));
        EXPECT_TRUE(step(spektra, {"-1", form.format, "wave.cpx", "spectrum"}).starts_with("256 COMPLEX found"));
        // The result is compared with wave unscaled, so the two directions together must already
        // include the division by n.
        step(spektra, {"1", form.format, "spectrum", "back"});

        std::vector<double> back;
        if (*form.format == 'a') {
            back = numbers_in(read_file(dir / "back"));
        } else {
            for (const float v : test_support::floats_from_le(read_file(dir / "back"))) back.push_back(v);
        }
        // A wrong size must stop the test here, since the loop below reads up to back[511].
        ASSERT_EQ(back.size(), 2u * n) << form.format;
        for (std::size_t k = 0; k < wave.size(); ++k) {
            // Sample k sits at 2k and its imaginary part at 2k + 1: k = 3 uses back[6] and
            // back[7].
            EXPECT_NEAR(back[2 * k], wave[k], form.tolerance) << form.format << " " << k;
            EXPECT_NEAR(back[2 * k + 1], 0.0, form.tolerance) << form.format << " " << k;
        }
    }
}

}  // namespace
