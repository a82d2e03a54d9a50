// Malformed and awkward inputs and failing files, run through both built
// programs. A run that fails prints exactly one message, exits with status 1
// and leaves the output file as it was, or does not create it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

// The case tables below hold their program by reference, so both paths live at namespace scope,
// where they outlast every table.
const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;
// Put in the output file before a run. No expected output equals it, so finding it afterwards
// shows that the run left the file alone.
const std::string precious = "precious";

// The output path must stay the last argument: expect_outcome finds the file to prepare and check
// through args.back().
std::vector<std::string> spektra_args(const std::string& format, const std::string& in, const std::string& out) {
    return {"-1", format, in, out};
}
// pairup takes no direction argument, so the format comes first; the output path is again last.
std::vector<std::string> pairup_args(const std::string& format, const std::string& in, const std::string& out) {
    return {format, in, out};
}

// Reserving the final size first keeps the appends from reallocating, which matters for the
// megabyte texts built here. Zero times gives an empty string.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t k = 0; k < times; ++k) text += piece;
    return text;
}

std::string not_a_number(int line) {
    return "error reading file in: not a number on line " + std::to_string(line) + "\n";
}
std::string out_of_range(int line) {
    return "error reading file in: number out of range on line " + std::to_string(line) + "\n";
}

// What one program does with one input: the whole of standard output for a
// failure, the count line (and announcement) for a success, with the output
// file it writes when that is given.
struct outcome {
    int status;
    std::string out;
    // Empty means that the contents are not compared. The default also lets failed() leave the
    // field out.
    std::string file = {};
};

struct input_case {
    const char* name;
    std::string format;
    std::string content;
    outcome spektra;
    outcome pairup;
};

// Needs no file: after a failure expect_outcome looks for the old contents instead.
outcome failed(const std::string& out) { return {1, out}; }
// Here n counts complex records, two numbers each. The text is only the start of what is expected,
// since expect_outcome accepts further output after it on success.
outcome spektra_ok(int n, const std::string& file = {}) {
    return {0, std::to_string(n) + " COMPLEX found in in\nperforming FFT\n", file};
}
// Here n counts single numbers, so it is twice spektra's count for the same input, except where an
// odd last number is completed with a zero: one number is 1 for both programs.
outcome pairup_ok(int n, const std::string& file = {}) { return {0, std::to_string(n) + " real found in in\n", file}; }

// 262144 pieces of 4 characters make 1,048,576 bytes without a line break. They pair up into
// 131072 records, a power of two as spektra requires. All records being equal, the spectrum is
// their mean in the first record and zeros after it.
const std::string one_mb_of_numbers = repeat("0.5 ", 262144);
const std::string crlf = "1 2\r\n3 4\r\n";
// The records are 1+2i and 3+4i. The forward transform divides by the count: the sum 4+6i gives
// 2+3i, and the difference -2-2i gives -1-i.
const std::string crlf_spectrum = "2.000000 3.000000\n-1.000000 -1.000000\n";
const std::string crlf_pairs = "1.000000 0.000000\n2.000000 0.000000\n3.000000 0.000000\n4.000000 0.000000\n";

// Contents with a NUL byte need the s suffix, because a plain literal turned into a std::string
// ends at its first NUL. A hex escape takes in every hex digit that follows it, so \x40 may be
// followed by x but not by a letter from a to f.
std::vector<input_case> input_cases() {
    using namespace std::string_literals;
    // An input without a single whole value is reported as a failed allocation after a count of 0,
    // and the two programs word that message differently.
    const std::string nothing_counted_spektra = "0 COMPLEX found in in\nerror allocating memory\n";
    const std::string nothing_counted_pairup = "0 real found in in\nfatal error allocating memory\n";
    // Failures come first, then successes. Too large a number is an error, but too small a one
    // becomes zero, and -1e-50 is expected without a minus sign. In the long fraction the 1 stands
    // at decimal place 1000000, so e1000000 brings it back to exactly 1. The partial binary record
    // has 11 bytes: 8 make one record, or two reals for pairup, and the last 3 are dropped.
    return {
        {"NUL byte inside the data", "a", "1 2\n3 \0 4\n"s, failed(not_a_number(2)), failed(not_a_number(2))},
        {"NUL byte first", "a", "\0 1 2"s, failed(not_a_number(1)), failed(not_a_number(1))},
        {"double sign", "a", "1 2\n3 4\n++2\n", failed(not_a_number(3)), failed(not_a_number(3))},
        {"exponent without digits", "a", "1e\n", failed(not_a_number(1)), failed(not_a_number(1))},
        {"exponent sign without digits", "a", "2 1e+ 3", failed(not_a_number(1)), failed(not_a_number(1))},
        {"lone point", "a", "1 . 2", failed(not_a_number(1)), failed(not_a_number(1))},
        {"lone minus", "a", "1\n-\n", failed(not_a_number(2)), failed(not_a_number(2))},
        {"inf", "a", "inf 1", failed(not_a_number(1)), failed(not_a_number(1))},
        {"nan", "a", "1 nan", failed(not_a_number(1)), failed(not_a_number(1))},
        {"hexadecimal", "a", "0x10 0", failed(not_a_number(1)), failed(not_a_number(1))},
        {"comma", "a", "1,2", failed(not_a_number(1)), failed(not_a_number(1))},
        {"word after valid numbers", "a", "1 2\n3 4\n5 6 seven\n", failed(not_a_number(3)), failed(not_a_number(3))},
        {"above the float range", "a", "1 1e39", failed(out_of_range(1)), failed(out_of_range(1))},
        {"below the float range", "a", "0 1\n-1e39 0\n", failed(out_of_range(2)), failed(out_of_range(2))},
        {"a million-digit integer", "a", "1" + std::string(1000000, '0'), failed(out_of_range(1)),
         failed(out_of_range(1))},
        {"CRLF line ends, fault on line 3", "a", crlf + "five\r\n", failed(not_a_number(3)), failed(not_a_number(3))},
        {"only white space", "a", " \t\r\n\v\f \n", failed(nothing_counted_spektra), failed(nothing_counted_pairup)},
        {"binary, less than one value", "b", "abc", failed(nothing_counted_spektra), failed(nothing_counted_pairup)},

        {"underflow to zero", "a", "1e-50 -1e-50", spektra_ok(1, "0.000000 0.000000\n"),
         pairup_ok(2, "0.000000 0.000000\n0.000000 0.000000\n")},
        {"a thousand-digit mantissa", "a", "0." + std::string(1000, '9') + " -2", spektra_ok(1, "1.000000 -2.000000\n"),
         pairup_ok(2, "1.000000 0.000000\n-2.000000 0.000000\n")},
        {"a million-digit fraction", "a", "0." + std::string(1000000, '0') + "1 7", spektra_ok(1, "0.000000 7.000000\n"),
         pairup_ok(2, "0.000000 0.000000\n7.000000 0.000000\n")},
        // The written exponent cancels the scale of the million digits before it.
        {"a million-digit fraction with a large exponent", "a", "0." + std::string(999999, '0') + "1e1000000 -2",
         spektra_ok(1, "1.000000 -2.000000\n"), pairup_ok(2, "1.000000 0.000000\n-2.000000 0.000000\n")},
        {"a million-digit integer with a large negative exponent", "a", "5" + std::string(1000000, '0') + "e-1000000",
         spektra_ok(1, "5.000000 0.000000\n"), pairup_ok(1, "5.000000 0.000000\n")},
        {"a 1 MB line", "a", one_mb_of_numbers,
         spektra_ok(131072, "0.500000 0.500000\n" + repeat("0.000000 0.000000\n", 131071)),
         pairup_ok(262144, repeat("0.500000 0.000000\n", 262144))},
        {"CRLF line ends", "a", crlf, spektra_ok(2, crlf_spectrum), pairup_ok(4, crlf_pairs)},
        {"end mark 0x1A with junk after it", "a", crlf + "\x1a\0junk 1e99 \xff"s, spektra_ok(2, crlf_spectrum),
         pairup_ok(4, crlf_pairs)},
        {"binary, partial record ignored", "b", "\0\0\x80\x3f\0\0\0\x40xyz"s,
         spektra_ok(1, "\0\0\x80\x3f\0\0\0\x40"s), pairup_ok(2, "\0\0\x80\x3f\0\0\0\0\0\0\0\x40\0\0\0\0"s)},
        {"binary infinities", "b", "\0\0\x80\x7f\0\0\x80\xff"s, spektra_ok(1, "\0\0\x80\x7f\0\0\x80\xff"s),
         pairup_ok(2, "\0\0\x80\x7f\0\0\0\0\0\0\x80\xff\0\0\0\0"s)},
    };
}

// Runs the program over an existing output file and compares everything with the wanted outcome. A
// wanted failure is run a second time without an output file, since keeping an old file and not
// creating a new one are separate promises.
void expect_outcome(const std::string& program, const std::vector<std::string>& args, const outcome& want,
                    const temp_dir& dir, const std::string& name) {
    const std::string& out = args.back();
    write_file(dir / out, precious);
    const auto result = run_program(program, args, dir.path);
    EXPECT_EQ(result.status, want.status) << name;
    // Error messages belong on standard output too, so standard error stays empty even when a run
    // fails.
    EXPECT_EQ(result.err, "") << name;
    if (want.status != 0) {
        EXPECT_EQ(result.out, want.out) << name;
        EXPECT_EQ(read_file(dir / out), precious) << name;
        // Nor is an output created by a run that fails.
        std::filesystem::remove(dir / out);
        // Only the effect on the directory matters this time; the status and message were checked
        // by the first run.
        run_program(program, args, dir.path);
        EXPECT_FALSE(std::filesystem::exists(dir / out)) << name;
        return;
    }
    // A failure's text must match in full, but here only the beginning is fixed.
    EXPECT_TRUE(result.out.starts_with(want.out)) << name << ": " << result.out;
    if (!want.file.empty()) {
        // A plain comparison keeps the contents out of the failure message; pairup's output for
        // the 1 MB line is 262144 lines of 18 bytes, over 4 MB.
        EXPECT_TRUE(read_file(dir / out) == want.file) << name;
    }
}

TEST(MalformedInput, EachProgramGivesItsMessageAndLeavesTheOutputAlone) {
    temp_dir dir;
    for (const input_case& c : input_cases()) {
        // One input file serves both programs, and up to two runs of each, so no run may change
        // it.
        write_file(dir / "in", c.content);
        expect_outcome(spektra, spektra_args(c.format, "in", "out"), c.spektra, dir, std::string("spektra: ") + c.name);
        expect_outcome(pairup, pairup_args(c.format, "in", "out"), c.pairup, dir, std::string("pairup: ") + c.name);
    }
}

TEST(MalformedInput, InputThatIsADirectoryCannotBeOpened) {
    temp_dir dir;
    std::filesystem::create_directory(dir / "folder");
    const struct {
        const std::string& program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {spektra, spektra_args("a", "folder", "out"), "error opening file folder\n"},
        {spektra, spektra_args("b", "folder", "out"), "file error: folder\n"},
        {pairup, pairup_args("a", "folder", "out"), "error opening file folder\n"},
        {pairup, pairup_args("b", "folder", "out"), "file error: folder\n"},
    };
    for (const auto& c : cases) {
        // These cases have no name, so the argument list identifies them in a failure message.
        expect_outcome(c.program, c.args, failed(c.out), dir, testing::PrintToString(c.args));
    }
}

// The output cannot be created or written: the count line comes first, and
// the failure is reported, never a success.
TEST(MalformedInput, OutputThatCannotBeWrittenIsReported) {
    temp_dir dir;
    write_file(dir / "in.txt", "1 2\n3 4\n");
    // 16 bytes are four floats, as many numbers as in.txt holds, so both formats share the same
    // counts. The values do not matter, as no case gets as far as finished output.
    write_file(dir / "in.bin", std::string(16, '\0'));
    std::filesystem::create_directory(dir / "folder");
    // Both heads stop after "in." so that each case can add txt or bin, and then the messages that
    // follow.
    const std::string spektra_head = "2 COMPLEX found in in.";
    const std::string pairup_head = "4 real found in in.";
    const struct {
        const std::string& program;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {spektra, spektra_args("a", "in.txt", "no/such/out"),
         spektra_head + "txt\nperforming FFT\nerror opening file no/such/out\n"},
        {spektra, spektra_args("b", "in.bin", "no/such/out"),
         spektra_head + "bin\nperforming FFT\nerror opening file no/such/out\n"},
        {pairup, pairup_args("a", "in.txt", "no/such/out"), pairup_head + "txt\nerror opening file no/such/out\n"},
        {pairup, pairup_args("b", "in.bin", "no/such/out"), pairup_head + "bin\nerror opening file no/such/out\n"},
        {spektra, spektra_args("a", "in.txt", "folder"), spektra_head + "txt\nperforming FFT\nerror opening file folder\n"},
        {pairup, pairup_args("b", "in.bin", "folder"), pairup_head + "bin\nerror opening file folder\n"},
        {spektra, spektra_args("b", "in.bin", "/dev/full"),
         spektra_head + "bin\nperforming FFT\nerror writing file /dev/full\n"},
        {pairup, pairup_args("b", "in.bin", "/dev/full"), pairup_head + "bin\nerror writing file /dev/full\n"},
    };
    for (const auto& c : cases) {
        // expect_outcome does not fit here: it first writes the output path and later removes it,
        // while these paths are a missing directory, a folder and a device.
        const auto result = run_program(c.program, c.args, dir.path);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "");
    }
    // The programs must not create missing parent directories for the output.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// Whether a read-only file can be replaced is the platform's answer (root
// can write it): the run either succeeds and writes it, or fails and leaves it.
TEST(MalformedInput, ReadOnlyOutputGivesThePlatformsOutcome) {
    temp_dir dir;
    write_file(dir / "in", "1 2\n3 4\n");
    const struct {
        const std::string& program;
        std::vector<std::string> args;
        std::string out;
        // The input holds the same four numbers as crlf with plain line ends, so the expected
        // results for crlf serve again.
        std::string file;
    } cases[] = {
        {spektra, spektra_args("a", "in", "ro"), "2 COMPLEX found in in\nperforming FFT\n", crlf_spectrum},
        {pairup, pairup_args("a", "in", "ro"), "4 real found in in\n", crlf_pairs},
    };
    for (const auto& c : cases) {
        write_file(dir / "ro", precious);
        // This must follow the write above, since it replaces the whole mode with read permission
        // for the owner.
        std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read);
        // Asked before the run, because a successful run may replace the file and its mode.
        const bool writable = ::access((dir / "ro").c_str(), W_OK) == 0;
        const auto result = run_program(c.program, c.args, dir.path);
        EXPECT_EQ(result.err, "");
        if (writable) {
            EXPECT_EQ(result.status, 0) << result.out;
            EXPECT_TRUE(result.out.starts_with(c.out)) << result.out;
            EXPECT_EQ(read_file(dir / "ro"), c.file);
        } else {
            EXPECT_EQ(result.status, 1);
            // The output is opened only after the count line and, for spektra, the announcement,
            // so the error follows the complete text of a success.
            EXPECT_EQ(result.out, c.out + "error opening file ro\n");
            EXPECT_EQ(read_file(dir / "ro"), precious);
        }
        // Without this, a user who cannot write the file could not prepare it for the next case.
        std::filesystem::remove(dir / "ro");
    }
}

// Input and output may name the same file, however the path is spelled; a
// run that fails on such a file leaves it as it was.
TEST(MalformedInput, InputAndOutputTheSameFile) {
    temp_dir dir;
    const std::string absolute = (dir / "data").string();
    for (const std::string& out : {std::string("./data"), absolute}) {
        write_file(dir / "data", crlf);
        ASSERT_EQ(run_program(spektra, spektra_args("a", "data", out), dir.path).status, 0) << out;
        EXPECT_EQ(read_file(dir / "data"), crlf_spectrum) << out;
        // The run before has replaced the input with its spectrum, so pairup needs the original
        // text again.
        write_file(dir / "data", crlf);
        ASSERT_EQ(run_program(pairup, pairup_args("a", "data", out), dir.path).status, 0) << out;
        EXPECT_EQ(read_file(dir / "data"), crlf_pairs) << out;
    }
    const std::string bad = "1 2\n3 x\n";
    write_file(dir / "data", bad);
    const std::string refused = "error reading file data: not a number on line 2\n";
    EXPECT_EQ(run_program(spektra, spektra_args("a", "data", "data"), dir.path).out, refused);
    // The file is not rewritten between these two runs, so this result also depends on spektra
    // having left it alone.
    EXPECT_EQ(run_program(pairup, pairup_args("a", "data", "data"), dir.path).out, refused);
    EXPECT_EQ(read_file(dir / "data"), bad);

    // The parentheses matter: braces would make a string of two characters. At 8 bytes a record,
    // 48 bytes are 6 records.
    const std::string six_records(48, '\0');  // not a power of two
    write_file(dir / "data", six_records);
    EXPECT_EQ(run_program(spektra, spektra_args("b", "data", "data"), dir.path).out,
              "6 COMPLEX found in data\n6 is not a power of 2.\n");
    EXPECT_EQ(read_file(dir / "data"), six_records);
}

}  // namespace
