/*
 * Writes small and large sample files, counts and loads them in text or binary form, saves records
 * back, and compares the values, bytes or error messages with ones built by hand. Loading depends
 * on counting: the item count sizes the buffer, and the result of the count goes on to the load,
 * which refuses a file that no longer matches it. The later tests ask how an output will be
 * written, then open real writers to see that the answer holds, and the last one checks the size
 * given to an input pipe. Each test that touches files works in a temporary directory of its own,
 * so they share no state.
 */
#include "samples/complex_file.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/output.hpp"
#include "support.hpp"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using samples::complex_record;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Turns a failure into a string that can be compared. An operation that wrongly succeeds yields
// "no error", which then differs from the expected message; an exception other than
// platform::error is not caught here and fails the test by itself.
std::string message_of(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const platform::error& e) {
        return e.what();
    }
    return "no error";
}

// Runs the two steps in the order they need: the count comes first because the buffer must hold
// exactly counted.items records, and the same counted object is then handed to the load.
std::vector<complex_record> load(const std::string& path, samples::form format) {
    samples::counted_input counted = samples::count_records(path, format, test_support::team_size);
    std::vector<complex_record> buffer(static_cast<std::size_t>(counted.items));
    samples::load_records(path, format, counted, buffer, test_support::team_size);
    return buffer;
}

// Little-endian bytes of the given floats, built without the code under test.
std::string le_bytes(std::initializer_list<std::uint32_t> words) {
    std::string bytes;
    // The lowest byte goes first, whatever the byte order of the machine: 0x3f800000 (1.0f)
    // becomes 00 00 80 3f.
    for (std::uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((w >> shift) & 0xff);
    return bytes;
}

TEST(ComplexFileText, PairsNumbersWhateverTheLines) {
    temp_dir dir;
    const auto path = (dir / "in.txt").string();
    const std::vector<complex_record> want = {{1, 2}, {3, 4}};
    // The last case shows that byte 0x1A ends the text: were it read on, "zz" would be refused as
    // not a number. The other cases vary line breaks, carriage returns and blanks around the same
    // four numbers.
    for (const char* text : {"1 2 3 4", "1\n2\n3\n4\n", "1 2\r\n3 4\r\n", "1\n2 3\n4", "  1 2 3 4 \n\n\n\t", "1 2 3 4\x1Azz"}) {
        write_file(path, text);
        EXPECT_EQ(samples::count_records(path, samples::form::text, test_support::team_size).items, 2) << text;
        EXPECT_EQ(load(path, samples::form::text), want) << text;
    }
}

TEST(ComplexFileText, LoneTrailingNumberIsARecordWithZeroImaginaryPart) {
    temp_dir dir;
    const auto path = (dir / "in.txt").string();
    write_file(path, "1 2\n3\n");
    const auto records = load(path, samples::form::text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], complex_record(3, 0));
    // Compared as bits, because -0.0f equals 0.0f by value and the check above would let it
    // through.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(records[1].imag()), 0u);
}

TEST(ComplexFileText, EmptyOrBlankFilesHoldNoRecords) {
    temp_dir dir;
    const auto path = (dir / "in.txt").string();
    // The last literal is in two pieces because a hex escape takes all the hex digits that follow
    // it: "\x1A1 2" would run the 1 into the escape.
    for (const char* text : {"", " \n\t\r\n", "\x1A" "1 2"}) {
        write_file(path, text);
        EXPECT_EQ(samples::count_records(path, samples::form::text, test_support::team_size).items, 0) << text;
        // The same bytes counted as binary, where blanks and 0x1A mean nothing and only the length
        // matters. The texts are 0, 5 and 4 bytes long, all less than one record of 8, so the
        // count is 0 here too.
        EXPECT_EQ(samples::count_records(path, samples::form::binary, test_support::team_size).items, static_cast<std::int64_t>(std::strlen(text)) / 8) << text;
    }
}

TEST(ComplexFileText, SavesOneRecordPerLine) {
    temp_dir dir;
    const auto path = (dir / "out.txt").string();
    // Three cases of rounding and sign. A value of -1e-7 rounds to zero at six decimals but keeps
    // its minus, while a true -0.0f is printed without one. 1e20f is exactly
    // 100000002004087734272, and the text expected keeps its first 16 digits and fills up with
    // zeros.
    samples::save_records(path, samples::form::text, std::vector<complex_record>{{0.25f, -2.5f}, {1e-7f, -1e-7f}, {-0.0f, 1e20f}}, test_support::team_size);
    EXPECT_EQ(read_file(path),
              "0.250000 -2.500000\n0.000000 -0.000000\n0.000000 100000002004087700000.000000\n");
}

TEST(ComplexFileBinary, CountsWholeRecordsOnly) {
    temp_dir dir;
    const auto path = (dir / "in.bin").string();
    // Five words are 20 bytes: two records of 8 and 4 bytes over, which are neither counted nor
    // loaded. The fourth word is the smallest subnormal float, so a load that flushed such values
    // to zero would fail below.
    write_file(path, le_bytes({0x3f800000, 0x40000000, 0xc0400000, 0x00000001, 0xdeadbeef}));
    EXPECT_EQ(samples::count_records(path, samples::form::binary, test_support::team_size).items, 2);
    const std::vector<complex_record> want = {{1, 2}, {-3, std::bit_cast<float>(0x00000001u)}};
    EXPECT_EQ(load(path, samples::form::binary), want);
}

TEST(ComplexFileBinary, SaveAndLoadAreBitExact) {
    temp_dir dir;
    const auto path = (dir / "out.bin").string();
    // Patterns that a conversion or arithmetic on the way could change: negative zero, the
    // smallest subnormal, the largest finite value, minus infinity, two NaNs with payloads, an
    // ordinary fraction and the smallest normal value.
    const std::vector<std::uint32_t> words = {0x80000000, 0x00000001, 0x7f7fffff, 0xff800000,
                                              0x7fc00001, 0xffc12345, 0x3eaaaaab, 0x00800000};
    std::vector<complex_record> records;
    for (std::size_t k = 0; k < words.size(); k += 2)
        records.emplace_back(std::bit_cast<float>(words[k]), std::bit_cast<float>(words[k + 1]));
    samples::save_records(path, samples::form::binary, records, test_support::team_size);
    std::string want;
    for (auto w : words) want += le_bytes({w});
    EXPECT_EQ(read_file(path), want);
    EXPECT_EQ(samples::count_records(path, samples::form::binary, test_support::team_size).items, 4);
    const auto back = load(path, samples::form::binary);
    // Compared as memory, since a NaN is unequal to itself and would fail a comparison by value
    // even when its bits came back intact.
    EXPECT_EQ(std::memcmp(back.data(), records.data(), records.size() * sizeof records[0]), 0);
}

// Larger than any write buffer, so the bytes go out in more than one piece.
TEST(ComplexFileBinary, SavesALargeBufferByteForByte) {
    temp_dir dir;
    const auto path = (dir / "big.bin").string();
    std::vector<complex_record> records(300000);
    std::string want;
    std::uint32_t word = 0x3f800000;
    for (auto& record : records) {
        // The product wraps at 32 bits, and as the factor is odd, different words give different
        // results. No two records are alike, so a piece lost, repeated or written out of order
        // shows in the comparison.
        const std::uint32_t re = word * 2654435761u, im = ~re;
        record = {std::bit_cast<float>(re), std::bit_cast<float>(im)};
        want += le_bytes({re, im});
        ++word;
    }
    samples::save_records(path, samples::form::binary, records, test_support::team_size);
    // EXPECT_TRUE on the comparison, where EXPECT_EQ would print both strings of 2.4 MB on a
    // mismatch.
    EXPECT_TRUE(read_file(path) == want);
    EXPECT_EQ(samples::count_records(path, samples::form::binary, test_support::team_size).items, 300000);
    const auto back = load(path, samples::form::binary);
    EXPECT_EQ(std::memcmp(back.data(), records.data(), records.size() * sizeof records[0]), 0);
}

// A binary file large enough to be read in slices on several threads: the
// records come in order whatever the team, and a file cut short anywhere
// after counting, in its first slice or its last, is a read error.
TEST(ComplexFileBinary, LoadsALargeFileInOrderOnAnyTeamAndRefusesItCutShort) {
    temp_dir dir;
    const auto path = (dir / "big.bin").string();
    const std::size_t count = (std::size_t{3} << 19) + 7;  // 3 Mi + 14 floats: slices of unequal size
    std::string bytes;
    bytes.reserve(count * 8);
    std::vector<complex_record> want;
    want.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        // No NaN, so that records compare equal by value.
        const auto re = static_cast<std::uint32_t>(2 * k * 2654435761u) & 0xbf7fffffu;
        // The mask clears bits 30 and 23, the top and bottom bits of the exponent. It can then
        // never be all ones, as a NaN or an infinity needs, and the vectors can be compared with
        // ==.
        const auto im = static_cast<std::uint32_t>((2 * k + 1) * 2654435761u) & 0xbf7fffffu;
        bytes += le_bytes({re, im});
        want.emplace_back(std::bit_cast<float>(re), std::bit_cast<float>(im));
    }
    write_file(path, bytes);
    // The 1572871 records leave a remainder of 1, 1, 3 and 7 when shared among 2, 3, 4 and 16
    // threads, so none of these teams can split them into equal numbers of whole records.
    for (const int threads : {1, 2, 3, 4, 16}) {
        samples::counted_input counted = samples::count_records(path, samples::form::binary, threads);
        ASSERT_EQ(counted.items, static_cast<std::int64_t>(count));
        std::vector<complex_record> buffer(count);
        samples::load_records(path, samples::form::binary, counted, buffer, threads);
        EXPECT_TRUE(buffer == want) << threads << " threads";
    }
    // One record left of 12582968 bytes; a third, 4194322 bytes, which ends 2 bytes into a record;
    // and all but the last byte, which leaves only the final record incomplete.
    for (const std::size_t kept : {std::size_t{8}, bytes.size() / 3, bytes.size() - 1}) {
        // The round before left the file cut short, so it is written whole again first. The count
        // must be of the full file and the cut must come after it, or the load would have nothing
        // to disagree with.
        write_file(path, bytes);
        samples::counted_input counted = samples::count_records(path, samples::form::binary, 4);
        write_file(path, bytes.substr(0, kept));
        std::vector<complex_record> buffer(count);
        EXPECT_EQ(message_of([&] { samples::load_records(path, samples::form::binary, counted, buffer, 4); }),
                  "error reading file " + path + "\n")
            << kept << " bytes kept";
    }
}

TEST(ComplexFile, ReportsEachFailureWithItsMessage) {
    temp_dir dir;
    const auto missing = (dir / "missing").string();
    const auto folder = dir.path.string();
    const auto text = (dir / "bad.txt").string();
    write_file(text, "1 2\n3 four\n");
    std::vector<complex_record> buffer(1);
    // Made by hand, since a missing file cannot be counted. Its one item agrees with the buffer of
    // one record, so the failure to open the file is what the load cases report.
    samples::counted_input one{1, 2, {}};
    // The wording depends on the operation as well as the form: counting a binary file that cannot
    // be opened says "file error: ", while loading it, or counting or loading text, says "error
    // opening file ". Only counting text names the line of a bad number.
    const struct {
        const char* what;
        std::function<void()> operation;
        std::string message;
    } cases[] = {
        {"count text, missing", [&] { samples::count_records(missing, samples::form::text, test_support::team_size); }, "error opening file " + missing + "\n"},
        {"count binary, missing", [&] { samples::count_records(missing, samples::form::binary, test_support::team_size); }, "file error: " + missing + "\n"},
        {"load text, missing", [&] { samples::load_records(missing, samples::form::text, one, buffer, test_support::team_size); }, "error opening file " + missing + "\n"},
        {"load binary, missing", [&] { samples::load_records(missing, samples::form::binary, one, buffer, test_support::team_size); }, "error opening file " + missing + "\n"},
        {"count text, directory", [&] { samples::count_records(folder, samples::form::text, test_support::team_size); }, "error opening file " + folder + "\n"},
        {"count binary, directory", [&] { samples::count_records(folder, samples::form::binary, test_support::team_size); }, "file error: " + folder + "\n"},
        {"not a number", [&] { samples::count_records(text, samples::form::text, test_support::team_size); },
         "error reading file " + text + ": not a number on line 2\n"},
        {"save, missing directory", [&] { samples::save_records(missing + "/out", samples::form::text, buffer, test_support::team_size); },
         "error opening file " + missing + "/out\n"},
        {"save text, full device", [&] { samples::save_records("/dev/full", samples::form::text, buffer, test_support::team_size); },
         "error writing file /dev/full\n"},
        {"save binary, full device", [&] { samples::save_records("/dev/full", samples::form::binary, buffer, test_support::team_size); },
         "error writing file /dev/full\n"},
    };
    for (const auto& c : cases) {
        // The device is recognised by its name in the expected message. The loop goes on to the
        // next case, because GTEST_SKIP would leave the whole test and drop the cases still to
        // come.
        if (!test_support::has_full_device && c.message.find("/dev/full") != std::string::npos) {
            std::printf("skipped %s: this system has no full device\n", c.what);
            continue;
        }
        EXPECT_EQ(message_of(c.operation), c.message) << c.what;
    }
}

TEST(ComplexFile, LoadingRefusesAFileThatShrankSinceItWasCounted) {
    temp_dir dir;
    const auto path = (dir / "in").string();
    for (samples::form format : {samples::form::text, samples::form::binary}) {
        // Both forms start with four records: eight numbers as text, or 32 bytes as binary.
        write_file(path, format == samples::form::text ? "1 2 3 4 5 6 7 8" : std::string(32, '\0'));
        samples::counted_input counted = samples::count_records(path, format, test_support::team_size);
        std::vector<complex_record> buffer(static_cast<std::size_t>(counted.items));
        ASSERT_EQ(buffer.size(), 4u);
        // Exactly the last number gone is no lone trailing number either.
        for (const std::string& shrunk : {std::string(format == samples::form::text ? "1 2 3 4 5 6 7" : std::string(31, '\0')),
                                          std::string(format == samples::form::text ? "1 2 3 4 5" : std::string(24, '\0'))}) {
            // Each form is shortened twice: first so that the fourth record is incomplete (7
            // numbers, or 31 bytes), then further (5 numbers, or 24 bytes, which are three whole
            // records).
            write_file(path, shrunk);
            EXPECT_EQ(message_of([&] { samples::load_records(path, format, counted, buffer, test_support::team_size); }),
                      "error reading file " + path + "\n")
                << (format == samples::form::text ? "text " : "binary ") << shrunk.size();
        }
        // Still eight items, but one is no number. Loading reports this with the plain read error,
        // without the line number that counting gives.
        write_file(path, "1 2 3 4 5 x 7 8");
        EXPECT_EQ(message_of([&] { samples::load_records(path, samples::form::text, counted, buffer, test_support::team_size); }),
                  "error reading file " + path + "\n");
    }
}

// A writer that may only replace its file refuses one it would write in
// place, and leaves it as it was. A name so long that the temporary name
// beside it is too long for the file system makes any file one to be
// written in place, whoever runs the test.
TEST(OutputFile, AWriterThatMayOnlyReplaceLeavesAFileItWouldWriteInPlace) {
    temp_dir dir;
    // Linux file systems commonly allow 255 bytes in a name, so this one can be created but leaves
    // little room for what a temporary name adds.
    const auto path = (dir / std::string(240, 'n')).string();
    using placement = platform::output_writer::placement;
    for (const std::string& name : {path, std::string("-")}) {
        // "-" stands for no file in the directory, so nothing is put there first; it is refused
        // with the same message.
        if (name != "-") write_file(name, "earlier");
        EXPECT_EQ(message_of([&] { platform::output_writer out(name, placement::replace_only); }),
                  "error opening file " + name + "\n");
    }
    EXPECT_EQ(read_file(path), "earlier");
    // The same file is written in place when that is allowed.
    platform::output_writer out(path);
    // A null temporary file is how the writer shows that it writes straight into the named file.
    EXPECT_EQ(out.temporary_file(), nullptr);
    out.write(std::as_bytes(std::span("new", 3)));
    // The writer is still alive when the file is read below, so the bytes must be there after
    // finish() and cannot wait for its destructor.
    out.finish();
    EXPECT_EQ(read_file(path), "new");
}

// The way an output is written, as every caller asks it, is the way a writer
// then writes it: a writer that may only replace opens exactly those said to
// be replaced. Asking leaves nothing in the directory, and does not open a
// FIFO (which would wait for a reader).
TEST(OutputFile, TheWayAskedIsTheWayWritten) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs, /dev/null and the identity of standard input are POSIX's";
#else
    temp_dir dir;
    const auto in = (dir / "in").string();
    write_file(in, "input");
    // A second hard link to the input. Comparing the paths would not reveal that both are one
    // file; the cases below expect it to be recognised all the same.
    ASSERT_EQ(::link(in.c_str(), (dir / "other name").c_str()), 0);
    write_file(dir / "single", "earlier");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    using way = platform::output_way;
    const struct {
        std::string output;
        way expected;
    } cases[] = {
        {(dir / "new").string(), way::replaced},
        {(dir / "single").string(), way::replaced},
        // The input, replaced when complete, stays as it is until then.
        {in, way::in_place_over_input},
        {(dir / "other name").string(), way::in_place_over_input},
        {(dir / "fifo").string(), way::in_place},
        {"/dev/null", way::in_place},
        // No temporary name beside it fits the file system.
        {(dir / std::string(240, 'n')).string(), way::in_place},
    };
    // Gathered in a set because a directory is listed in no particular order, and two listings
    // must compare equal when the names are the same.
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) names.insert(entry.path().string());
        return names;
    };
    const auto names = listing();
    for (const auto& c : cases) {
        EXPECT_EQ(platform::output_writer::way_for(c.output, in), c.expected) << c.output;
        // Also checks the case before: its writer was dropped without finish(), so an abandoned
        // output such as "new" must have left neither itself nor a temporary file behind.
        EXPECT_EQ(listing(), names) << c.output;
        if (c.output.ends_with("fifo")) continue;
        bool replaced = true;
        try {
            platform::output_writer out(c.output, platform::output_writer::placement::replace_only);
        } catch (const platform::error&) {
            replaced = false;
        }
        // Both in-place answers, over the input or not, must go with a refusal; only way::replaced
        // may let the writer open.
        EXPECT_EQ(replaced, c.expected == way::replaced) << c.output;
    }
    // An output that is not the input's, of several names, is written in place.
    EXPECT_EQ(platform::output_writer::way_for((dir / "other name").string(), (dir / "single").string()), way::in_place);
    // Either name of the two gives the same answer, whichever was made first. With the input being
    // that same file, the cases above expect in_place_over_input instead, so being the input takes
    // precedence over having several names.
    EXPECT_EQ(platform::output_writer::way_for(in, (dir / "single").string()), way::in_place);
#endif
}


// A pipe given as input is widened to 1 MiB, so that its writer runs ahead
// between reads.
TEST(InputFile, APipeIsWidenedWhereTheSystemAllows) {
#if !defined(__linux__)
    GTEST_SKIP() << "pipe sizes can be set only on Linux";
#else
    // The system's limit on pipe sizes, in bytes; where it is below 1048576 the widening cannot be
    // expected, so the test is skipped.
    if (std::stol(read_file("/proc/sys/fs/pipe-max-size")) < (1 << 20)) {
        GTEST_SKIP() << "this system allows pipes of less than 1 MiB";
    }
    temp_dir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, so that opening it to read does not wait for a writer.
    const int held = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    const platform::file_handle file = platform::open_for_reading(fifo.string());
    ASSERT_TRUE(file);
    // The capacity belongs to the pipe and not to one descriptor, so asking through this one gives
    // the size that a writer at the other end has too.
    EXPECT_EQ(::fcntl(file.fd(), F_GETPIPE_SZ), 1 << 20);
    ::close(held);
#endif
}

}  // namespace
