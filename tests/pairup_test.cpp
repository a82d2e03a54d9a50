/*
 * Runs the converter's parts inside the test process, from reading reals through writing pairs to
 * a whole run with its messages and memory budget. Reading takes two passes: the count comes
 * first, because its result sizes the buffer and is handed on to the load. Writing takes stretches
 * of values in order and is complete only after finish. Expected bytes are built separately from
 * the pair writer, by the complex file writer or by small helpers here. Tests that touch files
 * work in a temporary directory of their own, so they share no files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "pairup/real_file.hpp"
#include "pairup/run.hpp"
#include "platform/background.hpp"
#include "samples/complex_file.hpp"
#include "platform/error.hpp"
#include "support.hpp"

namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

// Only the printed text is kept; the exit status is not looked at. The limits name just a team
// size, so tests that need a memory budget call run_in_process themselves.
std::string run(const std::vector<std::string>& args) {
    return test_support::run_in_process(pairup::run, args, host::limits{test_support::team_size}, pairup::no_memory)
        .printed;
}

// Does both passes as a conversion must: the buffer is made exactly as long as the count says, and
// the same counted input goes to the load.
std::vector<float> load(const std::string& path, samples::form format) {
    samples::counted_input counted = pairup::count_reals(path, format, test_support::team_size);
    std::vector<float> buffer(static_cast<std::size_t>(counted.items));
    pairup::load_reals(path, format, counted, buffer, test_support::team_size);
    return buffer;
}

TEST(RealFile, CountsOneValuePerNumber) {
    temp_dir dir;
    const auto path = (dir / "w.txt").string();
    const std::vector<float> want = {1.5f, 2, -3};
    // Line breaks, trailing blanks, carriage returns and a last 0x1A byte must neither add a value
    // nor be reported as something that is not a number.
    for (const char* text : {"1.5 2 -3", "1.5\n2\n-3\n", "1.5 2 -3\n\n\n  \t", "1.5\r\n2\r\n-3\r\n\x1A"}) {
        write_file(path, text);
        EXPECT_EQ(load(path, samples::form::text), want) << text;
    }
    // No values is a valid count of 0, not an error; a run refuses it later, when it comes to
    // allocate.
    write_file(path, "");
    EXPECT_EQ(pairup::count_reals(path, samples::form::text, test_support::team_size).items, 0);
    EXPECT_EQ(pairup::count_reals(path, samples::form::binary, test_support::team_size).items, 0);
}

TEST(RealFile, BinaryIgnoresAShortTrailingUnit) {
    temp_dir dir;
    const auto path = (dir / "w.bin").string();
    // Ten bytes hold two 4-byte values and two bytes over, which are dropped without an error. The
    // length is explicit because the data contains zero bytes.
    write_file(path, std::string("\0\0\x80\x3f\0\0\0\xc0\x01\x02", 10));
    EXPECT_EQ(load(path, samples::form::binary), (std::vector<float>{1.0f, -2.0f}));
}

TEST(RealFile, ReportsEachFailureWithItsMessage) {
    temp_dir dir;
    const auto missing = (dir / "missing").string();
    const auto bad = (dir / "bad.txt").string();
    write_file(bad, "1\n2\n3.5.x\n");
    std::vector<float> buffer(1);
    // Made by hand, since counting a missing file would throw before load_reals could be tried on
    // it.
    samples::counted_input one{1, 1, {}};
    // Turns the outcome into text that can be compared. Only platform::error is caught, so an
    // exception of another type escapes and fails the test.
    const auto message = [](auto operation) -> std::string {
        try {
            operation();
        } catch (const platform::error& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { pairup::count_reals(missing, samples::form::text, test_support::team_size); }), "error opening file " + missing + "\n");
    EXPECT_EQ(message([&] { pairup::count_reals(missing, samples::form::binary, test_support::team_size); }), "file error: " + missing + "\n");
    EXPECT_EQ(message([&] { pairup::load_reals(missing, samples::form::text, one, buffer, test_support::team_size); }), "error opening file " + missing + "\n");
    // For the binary form the wording differs between the passes: "file error" from the count,
    // "error opening binary file" from the load. The text form uses one message for both.
    EXPECT_EQ(message([&] { pairup::load_reals(missing, samples::form::binary, one, buffer, test_support::team_size); }), "error opening binary file " + missing + "\n");
    // "3.5.x" must be rejected as a whole, not read as 3.5 with the rest ignored.
    EXPECT_EQ(message([&] { pairup::count_reals(bad, samples::form::text, test_support::team_size); }), "error reading file " + bad + ": not a number on line 3\n");
    if (test_support::has_full_device) {
        EXPECT_EQ(message([&] { pairup::save_pairs("/dev/full", samples::form::text, buffer, test_support::team_size); }), "error writing file /dev/full\n");
    } else {
        // Printed rather than done with GTEST_SKIP, which would return and leave out the check
        // below.
        std::printf("skipped saving to a full device: this system has none\n");
    }
    // The file now holds one number while the count claims two, as if it had shrunk between the
    // passes. The load must notice the shortage instead of leaving part of the buffer unset.
    write_file(bad, "1");
    std::vector<float> two(2);
    samples::counted_input counted_two{2, 2, samples::text_file{}};
    EXPECT_EQ(message([&] { pairup::load_reals(bad, samples::form::text, counted_two, two, test_support::team_size); }), "error reading file " + bad + "\n");
}

// The converter writes complex sample files with a loop of its own; its bytes
// must be exactly those of the complex sample file writer.
TEST(SavePairs, WritesTheBytesOfTheComplexFileWriter) {
    // Chosen where a hand-written formatter may go astray: -1e-7 rounds to zero in six decimals
    // but keeps its sign, 1e20 and the largest floats need many digits, and infinity and NaN are
    // not digits at all. Comparing bytes also works for NaN, which is unequal to itself, and shows
    // whether its low bit survives in the binary form.
    const std::vector<float> values = {0.0f,
                                       -0.0f,
                                       -1e-7f,
                                       1e-7f,
                                       0.25f,
                                       -2.5f,
                                       1e20f,
                                       -1e16f,
                                       std::numeric_limits<float>::denorm_min(),
                                       -std::numeric_limits<float>::denorm_min(),
                                       std::numeric_limits<float>::min(),
                                       std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::max(),
                                       std::numeric_limits<float>::infinity(),
                                       std::bit_cast<float>(0x7fc00001u),
                                       1.0f / 3};
    std::vector<samples::complex_record> records;
    for (float v : values) records.emplace_back(v, 0.0f);
    temp_dir dir;
    for (samples::form format : {samples::form::text, samples::form::binary}) {
        pairup::save_pairs((dir / "pairs").string(), format, values, test_support::team_size);
        samples::save_records((dir / "records").string(), format, records, test_support::team_size);
        EXPECT_EQ(read_file(dir / "pairs"), read_file(dir / "records")) << (format == samples::form::text ? "text" : "binary");
    }
    // Relies on binary being the last form in the loop: 16 values of 8 bytes make 128. It also
    // rules out that two empty files were found equal.
    EXPECT_EQ(read_file(dir / "pairs").size(), values.size() * 8);
}

// The binary form of the pairs (v, 0) of `values`.
std::string pairs_of(const std::vector<float>& values) {
    std::vector<float> parts;
    parts.reserve(2 * values.size());
    for (const float v : values) {
        parts.push_back(v);
        parts.push_back(0.0f);
    }
    return test_support::le_floats(parts);
}

// Binary pairs are made in batches while the background writes the batch
// before: stretches of any length, across many batches, keep their order,
// and a failed write reaches the caller with its message.
TEST(PairWriter, BinaryBatchesWrittenInTheBackgroundKeepTheirOrder) {
    constexpr std::size_t per_batch = pairup::pair_writer::batch_bytes / 8;
    std::vector<float> values(3 * per_batch + 12345);
    // The values grow with the index, so a batch written in the wrong place shows in the bytes.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.5f - 7.0f;
    const std::string want = pairs_of(values);
    temp_dir dir;
    const auto path = (dir / "pairs").string();
    // The usual batches, and the least a conversion cut down to its memory makes.
    for (const std::size_t batch : {pairup::pair_writer::batch_bytes, pairup::least_binary_conversion().batch}) {
        const std::size_t in_batch = batch / 8;
        // The stretches meet the batch edge in different ways. One less than a batch moves the
        // edge at each call: with batches of 4 pairs and stretches of 3, the second call puts 1
        // pair in the first batch and 2 in the next. The longest spreads a single call over more
        // than two batches.
        for (const std::size_t stretch : {std::size_t{1}, std::size_t{1000}, in_batch - 1, in_batch, 2 * in_batch + 3}) {
            pairup::pair_writer out(path, samples::form::binary, test_support::team_size,
                                    platform::output_writer::placement::replace_or_in_place, batch);
            for (std::size_t done = 0; done < values.size(); done += stretch) {
                // The last stretch is cut to what is left, because subspan must not reach past the
                // end.
                out.write(std::span(values).subspan(done, std::min(stretch, values.size() - done)));
            }
            out.finish();
            EXPECT_EQ(read_file(dir / "pairs"), want) << "batches of " << batch << " bytes, stretches of " << stretch;
        }
    }
    if (test_support::has_full_device) {
        pairup::pair_writer full("/dev/full", samples::form::binary, test_support::team_size);
        // A background write fails after the call that handed it over, so the error may come out
        // of a later write or only out of finish; both therefore stand inside the try.
        try {
            for (int i = 0; i < 4; ++i) full.write(values);
            full.finish();
            ADD_FAILURE() << "a full device took every pair";
        } catch (const platform::error& e) {
            EXPECT_STREQ(e.what(), "error writing file /dev/full\n");
        }
    }
}

#if defined(__linux__)
// Where no thread can be started, the background writes each batch in turn
// on the caller's thread: the same bytes. An address-space cap just above
// what the process has mapped leaves no room for a thread's stack, in a
// fresh process (threadsafe style), which has no stacks of ended threads to
// reuse; it checks the bytes itself.
TEST(PairWriter, WithoutAThreadTheBatchesAreWrittenInTurn) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    // In this style the child runs the test again from its start, so it builds its own values and
    // its own temporary directory.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t per_batch = pairup::pair_writer::batch_bytes / 8;
    std::vector<float> values(3 * per_batch + 5);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 1000) - 0.25f;
    const std::string want = pairs_of(values);
    temp_dir dir;
    const auto path = (dir / "pairs").string();
    // Leaves only through _Exit, with a code that tells what happened: 0 for equal bytes, 2 when
    // the cap could not be set or lifted, 3 when a thread did start, 4 for different bytes.
    const auto write_in_turn = [&] {
        pairup::pair_writer out(path, samples::form::binary, 1);
        out.write(std::span(values).first(1));  // opens the output and makes the batches
        long pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // The first number in statm is the mapped size in pages. With 2000 pages of 4096 bytes the
        // cap is 8192000 + 131072 = 8323072 bytes. Only the soft limit is lowered, so that it can
        // be raised again below.
        const rlimit cap{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (128 << 10),
                         RLIM_INFINITY};
        if (pages == 0 || setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
        std::thread::id ran_on;
        // Proves that the cap works before the writer is tested: a task run in turn reports the
        // caller's own thread id. Without this the test could pass with threads still starting.
        platform::background probe;
        probe.start([&ran_on] { ran_on = std::this_thread::get_id(); });
        probe.wait();
        if (ran_on != std::this_thread::get_id()) std::_Exit(3);  // a thread started after all
        out.write(std::span(values).subspan(1));
        out.finish();
        // The cap has to go before the file is read back, since that needs memory for the whole
        // content.
        const rlimit uncapped{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &uncapped) != 0) std::_Exit(2);
        const std::string got = read_file(dir / "pairs");
        if (got.size() != want.size()) std::fprintf(stderr, "%zu of %zu bytes\n", got.size(), want.size());
        const bool same = got == want;
        std::error_code ignored;
        // _Exit runs no destructors, so the child's directory has to be removed by hand.
        std::filesystem::remove_all(dir.path, ignored);
        std::_Exit(same ? 0 : 4);
    };
    EXPECT_EXIT(write_in_turn(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(PairupRun, ChecksArgumentsInOrder) {
    const std::string usage = "\nusage: pairup {a|b} infile outfile\n";
    const std::string format = "incorrect data format specification: must use a or b\n";
    // The count of arguments is checked first, then the form, then the input. "ascii" and "bin"
    // get as far as opening the input, as text and as binary, while capitals and an empty form are
    // refused.
    const struct {
        std::vector<std::string> args;
        std::string printed;
    } cases[] = {
        {{}, usage},
        {{"a", "in", "out", "extra"}, usage},
        {{"A", "in", "out"}, format},
        {{"B", "in", "out"}, format},
        {{"", "in", "out"}, format},
        {{"x", "missing", "out"}, format},
        {{"ascii", "missing", "out"}, "error opening file missing\n"},
        {{"bin", "missing", "out"}, "file error: missing\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.args), c.printed) << testing::PrintToString(c.args);
}

TEST(PairupRun, ConvertsBothForms) {
    temp_dir dir;
    const auto in = (dir / "w.txt").string();
    const auto out = (dir / "w.cpx").string();
    write_file(in, "1 2.5 -3");
    const std::string printed = run({"a", in, out});
    EXPECT_TRUE(printed.starts_with("3 real found in " + in + "\n\npairup ")) << printed;
    EXPECT_EQ(read_file(out), "1.000000 0.000000\n2.500000 0.000000\n-3.000000 0.000000\n");

    const auto bin = (dir / "w.bin").string();
    write_file(bin, std::string("\0\0\x80\x3f\0\0\x20\x40\0\0\x40\xc0", 12));
    // Writes over the text result of the run above, so the comparison below also shows that
    // nothing of it remains.
    run({"b", bin, out});
    EXPECT_EQ(read_file(out), std::string("\0\0\x80\x3f\0\0\0\0\0\0\x20\x40\0\0\0\0\0\0\x40\xc0\0\0\0\0", 24));
}

// A binary conversion is cut down to the memory the run has beside what it
// holds, so that a small container converts, and is refused with the
// allocation message where even the least does not fit: the same pairs at
// every size, in place over the input too, and the output left alone. A
// text conversion goes ahead at every budget, as before.
TEST(PairupRun, BinaryConversionFitsTheBudgetOrIsRefused) {
    const std::uint64_t least = pairup::least_binary_conversion().bytes();
    const std::uint64_t usual = pairup::usual_conversion(samples::form::binary).bytes();
    // Many of the least stretches and batches, and a short last one.
    std::vector<float> values(7 * pairup::least_stretch_values + 321);
    // Steps of a quarter are exact both in a float and in two decimals, so text and binary inputs
    // hold the same values: i = 1 gives -2.75, written as "-2.75" and expected back as "-2.750000
    // 0.000000".
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 4099) * 0.25f - 3.0f;
    std::string text_in, text_pairs;
    for (const float v : values) {
        char line[64];
        text_in.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%.2f\n", v)));
        text_pairs.append(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "%f %f\n", v, 0.0)));
    }
    const std::string binary_in = test_support::le_floats(values), binary_pairs = pairs_of(values);
    // The rows sit on both sides of each limit: one byte below the usual size still converts,
    // exactly the least converts, and one byte less is refused.
    const struct {
        bool text;
        std::uint64_t budget;
        bool same_file;
        bool converts;
    } cases[] = {
        {false, host::unlimited, false, true}, {false, usual, false, true},     {false, usual - 1, false, true},
        {false, 3 * least, false, true},       {false, least, false, true},     {false, least, true, true},
        {false, least - 1, false, false},      {false, least - 1, true, false}, {false, 0, false, false},
        {true, host::unlimited, false, true},  {true, least - 1, false, true},  {true, 0, false, true},
    };
    for (const auto& c : cases) {
        temp_dir dir;
        const auto in = (dir / "in").string();
        const auto out = c.same_file ? in : (dir / "out").string();
        const std::string& input = c.text ? text_in : binary_in;
        write_file(in, input);
        if (!c.same_file) write_file(out, "earlier");
        host::limits limits{test_support::team_size};
        limits.memory = c.budget;
        const auto result = test_support::run_in_process(
            pairup::run, std::vector<std::string>{c.text ? "a" : "b", in, out}, limits, pairup::no_memory);
        // The count is expected in refused runs too, because counting comes before the memory is
        // judged.
        const std::string count = std::to_string(values.size()) + " real found in " + in + "\n";
        const std::string trace = std::string(c.text ? "text" : "binary") + ", budget " + std::to_string(c.budget) +
                                  (c.same_file ? ", in place" : "");
        if (c.converts) {
            EXPECT_TRUE(result.printed.starts_with(count + "\npairup ")) << trace << ": " << result.printed;
            // Compared inside EXPECT_TRUE so that a failure prints the trace and not two whole
            // files.
            EXPECT_TRUE(read_file(out) == (c.text ? text_pairs : binary_pairs)) << trace;
        } else {
            EXPECT_EQ(result.printed, count + "fatal error allocating memory\n") << trace;
            EXPECT_TRUE(read_file(out) == (c.same_file ? input : "earlier")) << trace;
        }
    }
}

TEST(PairupRun, EmptyInputStopsAtAllocationWithoutOutput) {
    temp_dir dir;
    const auto in = (dir / "empty").string();
    const auto out = (dir / "out").string();
    // Blank lines alone count as 0 values, and the run ends with the same message as a refused
    // budget, before an output is created.
    write_file(in, "\n \n");
    EXPECT_EQ(run({"a", in, out}), "0 real found in " + in + "\nfatal error allocating memory\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
