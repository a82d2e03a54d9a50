/*
 * Calls spektra::run inside the test process, where the other program tests start the built
 * binary, and checks the text it prints and whether it failed. The direction parser is tested
 * alone first, then the order of argument checks, then runs stopped by their input, and last a
 * forward run whose spectrum feeds an inverse run. Messages are compared whole, so a changed word,
 * or a second message after the first fault, fails a test.
 */
#include "spektra/run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

// The arguments come without the program's name: an empty list gives the usage text, and four are
// a full set.
test_support::in_process_result run(const std::vector<std::string>& args) {
    return test_support::run_in_process(spektra::run, args, host::limits{test_support::team_size}, spektra::no_memory);
}

TEST(ConvertDirection, ReadsLikeAtoiWithoutWrapping) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"1", 1}, {"-1", -1}, {"+1", 1}, {"01", 1}, {" -1", -1}, {"\t 1", 1}, {"1x", 1},
                 {"-1.5", -1}, {"", 0}, {"x", 0}, {"-", 0}, {"0", 0}, {"2", 2}, {"-7", -2},
                 {"4294967297", 2}, {"-4294967295", -2}, {"18446744073709551617", 2}, {"\n1", 0}};
    // Values beyond 1 in size come back as 2 or -2, so large numbers stay invalid: 4294967297 is
    // 2^32 + 1 and would wrap to 1 in 32 bits. Leading spaces and tabs are skipped, but a newline
    // is not, unlike in atoi.
    for (const auto& c : cases) EXPECT_EQ(spektra::convert_direction(c.text), c.value) << '"' << c.text << '"';
}

TEST(SpektraRun, ChecksArgumentsInOrderAndReportsOnlyTheFirstFault) {
    const std::string usage = "\nusage: spektra {-1|1} {a|b} infile outfile\n";
    const std::string direction = "incorrect transform specification: use -1 or 1\n";
    const std::string format = "incorrect data format: must use a or b\n";
    const struct {
        std::vector<std::string> args;
        std::string printed;
    } cases[] = {
        {{}, usage},
        {{"-1", "a", "in"}, usage},
        {{"-1", "a", "in", "out", "extra"}, usage},
        {{"2", "x", "in", "out"}, direction},
        {{"0", "a", "in", "out"}, direction},
        {{"x", "a", "in", "out"}, direction},
        {{"4294967297", "a", "in", "out"}, direction},
        {{"1", "A", "in", "out"}, format},
        {{"1", "B", "in", "out"}, format},
        {{"1", "", "in", "out"}, format},
        {{"-1", "c", "missing", "out"}, format},
        // Accepted arguments: the run goes on to open the input.
        {{"+1", "ascii", "missing", "out"}, "error opening file missing\n"},
        {{" -1", "bin", "missing", "out"}, "file error: missing\n"},
        {{"01", "a", "missing", "out"}, "error opening file missing\n"},
        {{"1x", "b", "missing", "out"}, "file error: missing\n"},
    };
    // The files named here need not exist: a message about opening "missing" proves that both
    // arguments before it were accepted.
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_TRUE(got.failed);
        EXPECT_EQ(got.printed, c.printed) << testing::PrintToString(c.args);
    }
}

TEST(SpektraRun, StopsBeforeTouchingTheOutput) {
    test_support::temp_dir dir;
    const auto in = (dir / "in.txt").string();
    const auto out = (dir / "out.txt").string();
    test_support::write_file(in, "1 0 2 0 3 0 4 0 5 0 6 0");
    EXPECT_EQ(run({"-1", "a", in, out}).printed, "6 COMPLEX found in " + in + "\n6 is not a power of 2.\n");
    // White space alone is a valid text file of 0 records, so the count is printed before the run
    // fails.
    test_support::write_file(in, " \n");
    EXPECT_EQ(run({"-1", "a", in, out}).printed, "0 COMPLEX found in " + in + "\nerror allocating memory\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SpektraRun, ForwardAndInverseRunsPrintTheirAnnouncement) {
    test_support::temp_dir dir;
    const auto in = (dir / "in.txt").string();
    const auto spectrum = (dir / "spectrum.txt").string();
    const auto back = (dir / "back.txt").string();
    test_support::write_file(in, "1 0\n2 0\n3 0\n4 0\n");

    const auto forward = run({"-1", "a", in, spectrum});
    ASSERT_FALSE(forward.failed) << forward.printed;
    // Cuts before the banner, whose leading newline makes the first "\n\n"; the + 1 keeps the
    // announcement's own newline. Without a banner, find gives npos, npos + 1 wraps to 0, and the
    // empty string fails the comparison.
    EXPECT_EQ(forward.printed.substr(0, forward.printed.find("\n\n") + 1),
              "4 COMPLEX found in " + in + "\nperforming FFT\n");
    EXPECT_EQ(test_support::read_file(spectrum),
              "2.500000 0.000000\n-0.500000 0.500000\n-0.500000 0.000000\n-0.500000 -0.500000\n");

    // The inverse does not scale: its record 0 is the spectrum's sum, 2.5 - 0.5 - 0.5 - 0.5 = 1.
    const auto inverse = run({"1", "a", spectrum, back});
    ASSERT_FALSE(inverse.failed) << inverse.printed;
    EXPECT_EQ(inverse.printed.substr(0, inverse.printed.find("\n\n") + 1),
              "4 COMPLEX found in " + spectrum + "\nperforming IFFT\n");
    EXPECT_EQ(test_support::read_file(back), "1.000000 0.000000\n2.000000 0.000000\n3.000000 0.000000\n4.000000 0.000000\n");
}

}  // namespace
