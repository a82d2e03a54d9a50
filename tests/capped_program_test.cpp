// Small inputs under tight limits, end to end: under `ulimit -v 32768`, with
// any thread count and with thread stacks larger than that room (a stack
// takes address space whole), both programs give the bytes and messages of an
// uncapped run and status 0; libgomp never reports a thread it could not start.
#include <gtest/gtest.h>
#include <pthread.h>

#include <sys/vfs.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;

// One program's command line, as the cases below give it.
struct program_run {
    const std::string& program;
    std::string args;
};

TEST(CappedProgram, SmallInputsRunUnderTightCapsWithAnyThreadsAndStacks) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    temp_dir dir;
    std::vector<float> parts(2048);
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = static_cast<float>(i % 7) - 3.0f;
    write_file(dir / "records.bin", test_support::le_floats(parts));
    write_file(dir / "records.txt", "1 2\n3 4\n5 6\n7 8\n");
    write_file(dir / "reals.txt", "0.5\n-1\n2\n");
    const program_run runs[] = {
        {spektra, "-1 b records.bin -"},
        {spektra, "1 a records.txt -"},
        {pairup, "a reals.txt -"},
        {pairup, "b records.bin -"},
    };
    const bool large_stack_limit = run_program("/bin/sh", {"-c", "ulimit -s 65536"}, dir.path).status == 0;
    const std::vector<std::string> stacks = {"", "OMP_STACKSIZE=256M ", "GOMP_STACKSIZE=262144 ", "ulimit -s 65536 && "};
    const std::vector<std::string> threads = {"OMP_NUM_THREADS=1 ", "OMP_NUM_THREADS=2 ", "OMP_NUM_THREADS=15 ",
                                              "OMP_NUM_THREADS=64 ", ""};
    for (const auto& run : runs) {
        const auto free = run_program("/bin/sh", {"-c", "OMP_NUM_THREADS=1 exec \"$0\" " + run.args, run.program}, dir.path);
        ASSERT_EQ(free.status, 0) << run.args << free.err;
        for (const std::string& stack : stacks) {
            if (stack.starts_with("ulimit") && !large_stack_limit) continue;
            const bool limit = stack.starts_with("ulimit");
            for (const std::string& count : threads) {
                // The default count: every CPU this process may use.
                const std::string script = "ulimit -v 32768 && " + (limit ? stack : std::string()) +
                                           "unset OMP_NUM_THREADS; " + count + (limit ? std::string() : stack) +
                                           "exec \"$0\" " + run.args;
                const auto capped = run_program("/bin/sh", {"-c", script, run.program}, dir.path);
                EXPECT_EQ(capped.status, 0) << script << ": " << capped.err;
                EXPECT_EQ(capped.out, free.out) << script;
                EXPECT_EQ(capped.err, free.err) << script;
            }
        }
    }
}

// Thread stacks too small for the transform's team (OpenMP's threads would
// overflow them) leave the work to the main thread: large enough inputs to
// be shared, with any thread count, give the bytes and messages of one
// thread's run; so do stacks that hold a team's work (from 64K; 256K leaves
// ThreadSanitizer's own thread data room besides).
TEST(CappedProgram, ThreadStacksTooSmallForTheTransformLeaveTheWorkToOneThread) {
    temp_dir dir;
    constexpr std::size_t records = std::size_t{1} << 17;
    const std::vector<float> parts = test_support::random_floats(2 * records, 17);
    write_file(dir / "records.bin", test_support::le_floats(parts));
    std::string text;
    for (std::size_t i = 0; i < records; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%f %f\n", parts[2 * i], parts[2 * i + 1]);
        text += line;
    }
    write_file(dir / "records.txt", text);
    const program_run runs[] = {
        {spektra, "-1 b records.bin -"},
        {spektra, "1 a records.txt -"},
        {pairup, "a records.txt -"},
    };
    for (const auto& run : runs) {
        const auto alone = test_support::shell("OMP_NUM_THREADS=1 exec \"$0\" " + run.args, run.program, dir.path);
        ASSERT_EQ(alone.status, 0) << run.args << alone.err;
        for (const std::size_t kib : {std::size_t{16}, std::size_t{32}, std::size_t{256}}) {
            // Below the C library's least stack (128 KiB on 64 KiB pages)
            // OpenMP refuses the setting with a warning of its own.
            if (kib * 1024 < static_cast<std::size_t>(PTHREAD_STACK_MIN)) continue;
            const std::string stack = std::to_string(kib) + "K";
            for (const std::string threads : {"2", "4", "16"}) {
                const std::string script =
                    "OMP_STACKSIZE=" + stack + " OMP_NUM_THREADS=" + threads + " exec \"$0\" " + run.args;
                const auto small = test_support::shell(script, run.program, dir.path);
                EXPECT_EQ(small.status, 0) << script << ": " << small.err;
                EXPECT_EQ(small.out, alone.out) << script;
                EXPECT_EQ(small.err, alone.err) << script;
            }
        }
    }
}

// A file written into memory (tmpfs) takes resident memory and no address
// space: under `ulimit -v 32768` an output there larger than the cap, from an
// input as large, is written with the bytes and messages of an uncapped run
// (the records go to disk meanwhile), by both programs.
TEST(CappedProgram, AnOutputInMemoryIsWrittenUnderAnAddressSpaceCap) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    constexpr long tmpfs_magic = 0x01021994;
    struct statfs shm {};
    if (statfs("/dev/shm", &shm) != 0 || shm.f_type != tmpfs_magic ||
        static_cast<std::uint64_t>(shm.f_bavail) * static_cast<std::uint64_t>(shm.f_bsize) < (std::uint64_t{256} << 20)) {
        GTEST_SKIP() << "no tmpfs at /dev/shm with 256 MiB free";
    }
    temp_dir dir;
    constexpr std::size_t records = std::size_t{1} << 22;  // 32 MiB of records, 64 MiB of pairs
    write_file(dir / "records.bin", test_support::le_floats(test_support::random_floats(2 * records, 22)));
    std::string shm_dir = "/dev/shm/capped-output-XXXXXX";
    ASSERT_NE(mkdtemp(shm_dir.data()), nullptr);
    // Removed however the test ends: the files take memory until then.
    const std::unique_ptr<std::string, void (*)(std::string*)> removal(
        &shm_dir, [](std::string* d) { std::filesystem::remove_all(*d); });
    const std::string out = shm_dir + "/out.bin";
    const program_run runs[] = {{spektra, "-1 b records.bin "}, {pairup, "b records.bin "}};
    for (const auto& run : runs) {
        const auto free = test_support::shell("exec \"$0\" " + run.args + "free.bin", run.program, dir.path);
        ASSERT_EQ(free.status, 0) << run.args << free.err;
        const std::string script = "ulimit -v 32768 && exec \"$0\" " + run.args + out;
        const auto capped = test_support::shell(script, run.program, dir.path);
        EXPECT_EQ(capped.status, 0) << script << ": " << capped.err;
        EXPECT_EQ(capped.out, free.out) << script;
        EXPECT_TRUE(std::filesystem::exists(out) && test_support::read_file(out) == test_support::read_file(dir / "free.bin"))
            << script;
        std::filesystem::remove(out);
    }
}

}  // namespace
