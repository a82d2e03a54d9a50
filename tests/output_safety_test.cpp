// Nothing lost, nothing left: the built programs where their output meets
// the limits of its directory and of the process (no free inode, ulimit -f),
// signals at any moment (SIGKILL, a signal after the rename), and an output
// that is the input itself, by another name or as standard output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

constexpr const char* cap_cannot_hold = test_support::small_cap_cannot_hold;

// Why strace cannot stand between the program and the system here, if it cannot.
#if defined(PROGRAMS_RUN_UNDER_EMULATOR)
constexpr const char* no_strace = "strace would see the emulator's calls, not the program's";
#else
constexpr const char* no_strace = nullptr;
#endif

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_program;
using test_support::temp_dir;
using test_support::write_file;

const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;

// Runs `script` with /bin/sh in `dir`; the script calls the program as "$0".
test_support::program_result shell(const std::string& script, const std::string& program, const temp_dir& dir) {
    return test_support::shell(script, program, dir.path);
}

// The program under `ulimit -v` of `kib` (where a cap can hold), on two threads.
std::string capped(const std::string& args, unsigned kib = 49152) {
    return (cap_cannot_hold == nullptr ? "ulimit -v " + std::to_string(kib) + " && " : std::string()) +
           "OMP_NUM_THREADS=2 exec \"$0\" " + args;
}

using test_support::entries;
using test_support::random_floats;
using test_support::text_of;

bool strace_runs(const temp_dir& dir) {
    return shell("strace -qq -f --seccomp-bpf -e trace=fsync -o /dev/null true 2>/dev/null", spektra, dir).status == 0;
}

// A directory whose every inode is taken, the output's earlier file among
// them: no temporary file can be made beside the output. That is a failure
// to open it, which leaves the earlier output as it was, not a reason to
// write it in place, where a full disk could cut it short. The disk is a
// tmpfs of three inodes (its root, the input, the output) in a mount
// namespace of its own.
TEST(OutputSafety, NoFreeInodeBesideTheOutputFailsTheOpen) {
    temp_dir dir;
    if (shell("unshare -rm true 2>/dev/null", spektra, dir).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a small tmpfs";
    const auto records = random_floats(2 * 4096, 1);
    const auto reals = random_floats(8192, 2);
    write_file(dir / "records.txt", text_of(records, 2));
    write_file(dir / "records.cpx", test_support::le_floats(records));
    write_file(dir / "reals.txt", text_of(reals, 1));
    write_file(dir / "reals.bin", test_support::le_floats(reals));
    const struct {
        const std::string& program;
        std::string options;
        std::string input;
        std::string output;  // in disk/
        std::string out;
    } cases[] = {
        {spektra, "-1 a", "records.txt", "out", "4096 COMPLEX found in disk/in\nperforming FFT\n"},
        {spektra, "1 b", "records.cpx", "out", "4096 COMPLEX found in disk/in\nperforming IFFT\n"},
        {pairup, "a", "reals.txt", "out", "8192 real found in disk/in\n"},
        {pairup, "b", "reals.bin", "out", "8192 real found in disk/in\n"},
        // The input as its own output.
        {spektra, "-1 a", "records.txt", "in", "4096 COMPLEX found in disk/in\nperforming FFT\n"},
        {pairup, "b", "reals.bin", "in", "8192 real found in disk/in\n"},
    };
    for (const auto& c : cases) {
        const std::string script = "mkdir -p disk && mount -t tmpfs -o size=1m,nr_inodes=3 tmpfs disk && cp " +
                                   c.input + " disk/in && echo earlier > disk/out && \"$0\" " + c.options +
                                   " disk/in disk/" + c.output + "; echo \"status $?\"; cmp -s " + c.input +
                                   " disk/in && echo intact; cat disk/out; ls -A disk";
        const auto result = shell("unshare -rm sh -c '" + script + "' \"$0\"", c.program, dir);
        EXPECT_EQ(result.out,
                  c.out + "error opening file disk/" + c.output + "\nstatus 1\nintact\nearlier\nin\nout\n")
            << c.options << " " << c.input << " to " << c.output;
        EXPECT_EQ(result.err, "");
    }
}

// A large binary output on a file system held in memory is the run's
// buffer, its file mapped: one with no room there fails as any output does,
// with "error writing file", status 1, the earlier output as it was and
// nothing beside it, never by SIGBUS, which a mapped page that finds no
// room brings. A tmpfs of 1 MiB in a mount namespace of its own, for 2^25
// records (of zeros, a sparse file), and records of 512 KiB that fit.
TEST(OutputSafety, AnOutputHeldInMemoryWithNoRoomIsAFailedWrite) {
    temp_dir dir;
    if (shell("unshare -rm true 2>/dev/null", spektra, dir).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a small tmpfs";
    {
        std::ofstream large(dir / "large.cpx", std::ios::binary);
        large.seekp((std::streamoff{8} << 25) - 1);
        large.put('\0');
    }
    write_file(dir / "small.cpx", test_support::le_floats(random_floats(std::size_t{2} << 16, 13)));
    ASSERT_EQ(shell("exec \"$0\" 1 b small.cpx small.out", spektra, dir).status, 0);
    const struct {
        std::string input;
        const char* threads;
        std::string out;
    } cases[] = {
        {"large.cpx", "2",
         "33554432 COMPLEX found in large.cpx\nperforming IFFT\nerror writing file disk/out\nstatus 1\nearlier\n"},
        {"small.cpx", "1", "65536 COMPLEX found in small.cpx\nperforming IFFT\nstatus 0\nsame\n"},
        {"small.cpx", "2", "65536 COMPLEX found in small.cpx\nperforming IFFT\nstatus 0\nsame\n"},
    };
    for (const auto& c : cases) {
        const std::string script = "mkdir -p disk && mount -t tmpfs -o size=1m tmpfs disk && echo earlier > disk/out && "
                                   "OMP_NUM_THREADS=" + std::string(c.threads) + " \"$0\" 1 b " + c.input +
                                   " disk/out > run.txt; status=$?; grep -v \"^spektra \\|^Free software\\|^$\" run.txt; "
                                   "echo \"status $status\"; "
                                   "cmp -s disk/out small.out && echo same || cat disk/out; ls -A disk";
        const auto result = shell("unshare -rm sh -c '" + script + "' \"$0\"", spektra, dir);
        EXPECT_EQ(result.out, c.out + "out\n") << c.input << ", " << c.threads << " threads";
        EXPECT_EQ(result.err, "") << c.input << ", " << c.threads << " threads";
    }
}

// The output is the input by another of its names, or as standard output
// (`1<>in`, which opens it without emptying it): the output is the whole
// input's, as into a file of its own. pairup converts a stretch at a time,
// so its inputs here are larger than a stretch; under a cap of 48 MiB, far
// below its binary input's 64 MiB, it must not hold the input in memory
// either.
TEST(OutputSafety, TheInputAsItsOwnOutputByAnyNameGetsTheWholeResult) {
    temp_dir dir;
    write_file(dir / "reals.bin", test_support::le_floats(random_floats(std::size_t{1} << 24, 3)));
    {
        // More values than a stretch of 2^22, without the cost of printing each.
        const char* const lines[] = {"0.5\n", "-1.25\n", "3\n", "0.0078125\n", "-7.5e-3\n", "1e5\n", "-2\n"};
        std::ofstream text(dir / "reals.txt", std::ios::binary);
        for (std::size_t k = 0; k < 5'000'000; ++k) text << lines[(k * k + 3 * k) % 7];
    }
    write_file(dir / "records.cpx", test_support::le_floats(random_floats(std::size_t{2} << 20, 4)));
    write_file(dir / "records.txt", text_of(random_floats(std::size_t{2} << 16, 5), 2));
    const struct {
        const std::string& program;
        std::string options;
        std::string input;
        std::string count;
    } inputs[] = {
        {pairup, "b", "reals.bin", "16777216 real found in in\n"},
        {pairup, "a", "reals.txt", "5000000 real found in in\n"},
        {spektra, "-1 b", "records.cpx", "1048576 COMPLEX found in in\nperforming FFT\n"},
        {spektra, "1 a", "records.txt", "65536 COMPLEX found in in\nperforming IFFT\n"},
    };
    const struct {
        const char* output;
        const char* before;  // what the shell does first
        const char* redirection;
        bool in_place;       // the input keeps its inode
    } ways[] = {
        {"in", "", "", false},
        {"link", "ln in link && ", "", true},
        {"-", "", " 1<>in", true},
    };
    for (const auto& input : inputs) {
        ASSERT_EQ(shell("OMP_NUM_THREADS=2 exec \"$0\" " + input.options + " " + input.input + " expected",
                        input.program, dir)
                      .status,
                  0);
        const std::string expected = read_file(dir / "expected");
        for (const auto& way : ways) {
            const std::string what = input.options + " " + input.input + " as " + way.output;
            fs::copy_file(dir / input.input, dir / "in");
            struct stat before{};
            ASSERT_EQ(::stat((dir / "in").c_str(), &before), 0);
            // Only pairup runs under the cap: spektra's buffer is the input's size.
            const std::string args = input.options + " in " + way.output + way.redirection;
            const auto result = shell(way.before + (&input.program == &pairup ? capped(args)
                                                                               : "OMP_NUM_THREADS=2 exec \"$0\" " + args),
                                      input.program, dir);
            EXPECT_EQ(result.status, 0) << what << "\n" << result.out << result.err;
            EXPECT_TRUE((std::string(way.output) == "-" ? result.err : result.out).starts_with(input.count))
                << what << "\n" << result.out << result.err;
            // Standard output is not emptied first: the output covers the
            // input from its start, and a shorter one leaves the input's end.
            const std::string now = read_file(dir / "in");
            EXPECT_TRUE(now.size() >= expected.size() && now.compare(0, expected.size(), expected) == 0) << what;
            struct stat after{};
            ASSERT_EQ(::stat((dir / "in").c_str(), &after), 0);
            EXPECT_EQ(after.st_ino == before.st_ino, way.in_place) << what;
            fs::remove(dir / "in");
            fs::remove(dir / "link");
            EXPECT_EQ(entries(dir.path), (std::set<std::string>{"reals.bin", "reals.txt", "records.cpx", "records.txt",
                                                                "expected"}))
                << what;
        }
        fs::remove(dir / "expected");
    }
}

// A file beyond the size limit (ulimit -f) is a failed write like any other:
// "error writing file", status 1, the earlier output as it was and nothing
// left, not death by SIGXFSZ. Beyond memory, where the output's temporary
// file is the scratch storage, it is the scratch that cannot be had.
TEST(OutputSafety, AFileSizeLimitIsAFailedWrite) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's runtime cannot start under a file size limit of a few KiB";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer's runtime cannot start under a file size limit of a few KiB";
#endif
#endif
    temp_dir dir;
    write_file(dir / "records.txt", text_of(random_floats(2 * 4096, 6), 2));
    write_file(dir / "reals.bin", test_support::le_floats(random_floats(8192, 7)));
    write_file(dir / "large.cpx", test_support::le_floats(random_floats(std::size_t{2} << 23, 8)));
    const struct {
        const std::string& program;
        std::string args;  // the output last
        std::string output;
        std::string out;
        bool needs_cap;
    } cases[] = {
        {spektra, "-1 a records.txt out", "out",
         "4096 COMPLEX found in records.txt\nperforming FFT\nerror writing file out\n", false},
        {pairup, "b reals.bin out", "out", "8192 real found in reals.bin\nerror writing file out\n", false},
        // The input as its own output is left as it was.
        {pairup, "b reals.bin reals.bin", "reals.bin", "8192 real found in reals.bin\nerror writing file reals.bin\n",
         false},
        {spektra, "-1 b large.cpx out", "out", "8388608 COMPLEX found in large.cpx\nerror allocating memory\n", true},
    };
    for (const auto& c : cases) {
        if (c.needs_cap && cap_cannot_hold != nullptr) {
            std::printf("skipped %s: %s\n", c.args.c_str(), cap_cannot_hold);
            continue;
        }
        write_file(dir / "out", "earlier");
        const std::string kept = read_file(dir / c.output);
        // 32 blocks: 16 KiB in dash's units, 32 KiB in bash's.
        const auto result = shell("ulimit -f 32 && " + (c.needs_cap ? capped(c.args, 49152) : "exec \"$0\" " + c.args),
                                  c.program, dir);
        EXPECT_EQ(result.status, 1) << c.args;
        EXPECT_EQ(result.out, c.out) << c.args;
        EXPECT_EQ(result.err, "") << c.args;
        EXPECT_TRUE(read_file(dir / c.output) == kept) << c.args;
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"records.txt", "reals.bin", "large.cpx", "out"})) << c.args;
    }
    // Standard output, a regular file here, names the output as "-".
    const auto result = shell("ulimit -f 32 && exec \"$0\" -1 a records.txt - > stdout.txt", spektra, dir);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "4096 COMPLEX found in records.txt\nperforming FFT\nerror writing file -\n");
}

// SIGKILL at any moment of a run, and while its output is being written,
// leaves the earlier output or the whole new one, and no file beside it:
// the temporary file has no name until it is complete. On disk the output's
// temporary file is the scratch storage, open from the start.
TEST(OutputSafety, KillNineAtAnyMomentLeavesNothingBehind) {
    temp_dir dir;
    write_file(dir / "in.txt", text_of(random_floats(std::size_t{2} << 20, 9), 2));
    write_file(dir / "reals.txt", text_of(random_floats(std::size_t{1} << 21, 10), 1));
    const bool on_disk = cap_cannot_hold == nullptr;
    if (on_disk) write_file(dir / "in.bin", test_support::le_floats(random_floats(std::size_t{2} << 23, 11)));
    const std::set<std::string> inputs = on_disk ? std::set<std::string>{"in.txt", "reals.txt", "in.bin"}
                                                 : std::set<std::string>{"in.txt", "reals.txt"};
    struct run {
        const std::string& program;
        std::string args;
        bool on_disk;
    };
    std::vector<run> runs = {{spektra, "-1 a in.txt out", false}, {pairup, "a reals.txt out", false}};
    if (on_disk) runs.push_back({spektra, "1 b in.bin out", true});
    for (const auto& r : runs) {
        const std::string script = r.on_disk ? capped(r.args, 49152) : "exec \"$0\" " + r.args;
        ASSERT_EQ(shell(script, r.program, dir).status, 0) << r.args;
        const std::string expected = read_file(dir / "out");
        // First as soon as the temporary file holds data, then at moments across
        // the run. The first kill comes at once: a text save of this size on
        // two busy cores may last only a few tens of milliseconds.
        for (const int delay_ms : {-1, 0, 3, 10, 30, 60, 100, 200, 400, 800}) {
            write_file(dir / "out", "earlier");
            const int pid = test_support::start_program("/bin/sh", {"-c", script, r.program}, dir.path);
            int status = 0;
            if (delay_ms < 0) {
                bool writing = false;
                while (!writing && ::waitpid(pid, &status, WNOHANG) == 0) {
                    writing = test_support::temporary_bytes_in(pid, dir.path) > 0;
                    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                ASSERT_TRUE(writing) << r.args << ": the program ended without writing a temporary file, status "
                                     << status;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            }
            ::kill(pid, SIGKILL);
            status = test_support::wait_program(pid);
            const std::string what = r.args + " killed after " + std::to_string(delay_ms) + " ms";
            if (delay_ms < 0) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
            }
            const std::string now = read_file(dir / "out");
            EXPECT_TRUE(now == "earlier" || now == expected) << what;
            std::set<std::string> left = inputs;
            left.insert("out");
            EXPECT_EQ(entries(dir.path), left) << what;
        }
    }
}

// A signal that comes once the new output is in place, while the directory
// is flushed, does not end a run that has completed: status 0, the banner,
// the new output. strace makes the directory's flush last two seconds.
TEST(OutputSafety, ASignalAfterTheRenameLeavesACompletedRun) {
    if (no_strace != nullptr) GTEST_SKIP() << no_strace;
    temp_dir dir;
    if (!strace_runs(dir)) GTEST_SKIP() << "strace cannot trace a program here";
    temp_dir messages;
    write_file(dir / "in.txt", text_of(random_floats(2 * 4096, 12), 2));
    ASSERT_EQ(run_program(spektra, {"-1", "a", "in.txt", "expected"}, dir.path).status, 0);
    const std::string expected = read_file(dir / "expected");
    fs::remove(dir / "expected");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        write_file(dir / "out.txt", "earlier");
        const int pid = test_support::start_program(
            "/bin/sh",
            // LeakSanitizer, where the program carries it, cannot run under a tracer.
            {"-c", "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec strace -qq -e trace=fsync "
                   "-e inject=fsync:delay_enter=2000000 -o /dev/null \"$0\" -1 a in.txt out.txt",
             spektra},
            dir.path, messages / "out");
        int status = 0;
        bool renamed = false;
        while (!renamed && ::waitpid(pid, &status, WNOHANG) == 0) {
            renamed = read_file(dir / "out.txt") == expected;
            if (!renamed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(renamed) << "the run ended before its output was in place, status " << status;
        // strace's child is the program.
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        int program = 0;
        ASSERT_TRUE(children >> program);
        ::kill(program, signal);
        status = test_support::wait_program(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << ": status " << status;
        EXPECT_TRUE(read_file(messages / "out").ends_with("Free software under the MIT License, with no warranty.\n\n"))
            << read_file(messages / "out");
        EXPECT_TRUE(read_file(dir / "out.txt") == expected);
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.txt", "out.txt"})) << signal;
    }
}

// A stream held on disk (beyond half the budget) that the disk fails to
// take, with an I/O error as much as for lack of room, is an input too
// large to hold: the allocation message, as for no room, never a failure
// to write the input, which is only read. strace fails the first positioned
// write, the first block that goes to disk.
TEST(OutputSafety, AStreamTheDiskFailsToHoldIsTheAllocationFailure) {
    if (cap_cannot_hold != nullptr) GTEST_SKIP() << cap_cannot_hold;
    if (no_strace != nullptr) GTEST_SKIP() << no_strace;
    temp_dir dir;
    if (!strace_runs(dir)) GTEST_SKIP() << "strace cannot trace a program here";
    write_file(dir / "records.cpx", test_support::le_floats(random_floats(std::size_t{2} << 23, 13)));
    write_file(dir / "reals.bin", test_support::le_floats(random_floats(std::size_t{1} << 24, 14)));
    const struct {
        const std::string& program;
        std::string args;
        std::string out;
    } cases[] = {
        {spektra, "-1 b - out < records.cpx", "error allocating memory\n"},
        {pairup, "b - out < reals.bin", "fatal error allocating memory\n"},
    };
    for (const auto& c : cases) {
        for (const char* error : {"EIO", "ENOSPC"}) {
            write_file(dir / "out", "earlier");
            const auto result = shell("ulimit -v 49152 && OMP_NUM_THREADS=2 exec strace -qq -f --seccomp-bpf "
                                      "-e trace=pwrite64 -e inject=pwrite64:error=" + std::string(error) +
                                          ":when=1 -o /dev/null \"$0\" " + c.args,
                                      c.program, dir);
            EXPECT_EQ(result.status, 1) << c.args << " " << error;
            EXPECT_EQ(result.out, c.out) << c.args << " " << error;
            EXPECT_TRUE(read_file(dir / "out") == "earlier");
            EXPECT_EQ(entries(dir.path), (std::set<std::string>{"records.cpx", "reals.bin", "out"}));
        }
    }
}

// Where the tests make memory cgroups (v1), and why they cannot, or nullptr.
const fs::path memory_groups = "/sys/fs/cgroup/memory";
const char* no_memory_cgroup() {
    if (cap_cannot_hold != nullptr) return cap_cannot_hold;
    if (::geteuid() != 0 || !fs::exists(memory_groups / "memory.limit_in_bytes")) {
        return "needs root and cgroup v1's memory controller, to run the program in a memory cgroup";
    }
    return nullptr;
}

// 8 MiB of records in in.bin, and their transform by a run with no limit in free.bin.
test_support::program_result records_and_free_run(const temp_dir& dir, unsigned seed) {
    write_file(dir / "in.bin", test_support::le_floats(test_support::random_floats(std::size_t{2} << 20, seed)));
    return shell("exec \"$0\" -1 b in.bin free.bin", spektra, dir);
}

// The memory cgroup a test makes for a run, and removes after it.
std::string test_group() { return (memory_groups / ("spektra-test-" + std::to_string(::getpid()))).string(); }

// A run in a container that completed with the free run's bytes in out, or
// failed with the allocation message and left out's earlier text as it was.
bool completed_or_refused(const test_support::program_result& result, const temp_dir& dir) {
    return result.out.find("status 0\nsame\n") != std::string::npos ||
           (result.out.find("error allocating memory\nstatus 1\n") != std::string::npos &&
            read_file(dir / "out") == "earlier\n");
}

}  // namespace

// What a memory cgroup holds beside the run for good (here a tmpfs file
// written from inside it) is no room for the run: the run completes on disk
// or fails with the allocation message, never killed for it.
TEST(OutputSafety, WhatAContainerHoldsBesideTheRunIsNoRoom) {
    if (const char* why = no_memory_cgroup()) GTEST_SKIP() << why;
    temp_dir dir;
    const auto free = records_and_free_run(dir, 22);
    ASSERT_EQ(free.status, 0) << free.out;
    // 8 MiB of records in a 24 MiB group that holds a 16 MiB file in memory.
    write_file(dir / "in-group.sh",
               "echo $$ > \"$2/tasks\" && head -c 16777216 /dev/zero > mem/fill && exec \"$1\" -1 b in.bin out\n");
    for (const char* threads : {"1", "2", "16"}) {
        const std::string group = test_group();
        const std::string script =
            "mkdir -p mem && echo earlier > out && unshare -m sh -c 'mount -t tmpfs tmpfs mem && mkdir " + group +
            " && echo " + std::to_string(24 << 20) + " > " + group + "/memory.limit_in_bytes; OMP_NUM_THREADS=" +
            threads + " sh in-group.sh \"$0\" " + group + "; echo \"status $?\"; cmp -s out free.bin && echo same; rm mem/fill; rmdir " +
            group + "' \"$0\"";
        const auto result = shell(script, spektra, dir);
        EXPECT_TRUE(completed_or_refused(result, dir)) << threads << " threads:\n" << result.out << result.err;
    }
}

// A stream beyond what the run may hold in memory goes to scratch on disk
// and is read back into the buffer: in a container the run completes or
// fails with the allocation message, never killed for the scratch's pages.
TEST(OutputSafety, AStreamHeldOnDiskIsLoadedInAContainer) {
    if (const char* why = no_memory_cgroup()) GTEST_SKIP() << why;
    temp_dir dir;
    const auto free = records_and_free_run(dir, 23);
    ASSERT_EQ(free.status, 0) << free.out;
    // 8 MiB of records through a pipe, in groups that hold the buffer but not
    // the stream beside it; the scratch in the test's directory.
    write_file(dir / "in-group.sh", "echo $$ > \"$2/tasks\" && cat in.bin | TMPDIR=. \"$1\" -1 b - out\n");
    const std::string group = test_group();
    for (const int mib : {14, 16, 18}) {
        for (const char* threads : {"1", "2"}) {
            const auto result = shell("mkdir " + group + " && echo " + std::to_string(mib << 20) + " > " + group +
                                          "/memory.limit_in_bytes && echo earlier > out; OMP_NUM_THREADS=" + threads +
                                          " sh in-group.sh \"$0\" " + group +
                                          "; echo \"status $?\"; cmp -s out free.bin && echo same; rmdir " + group,
                                      spektra, dir);
            EXPECT_TRUE(completed_or_refused(result, dir))
                << mib << " MiB, " << threads << " threads:\n" << result.out << result.err;
        }
    }
}

// An output on a file system held in memory is charged to the run's memory
// cgroup as it is written: the run counts it, so that in a container it
// completes or fails with the allocation message, never killed for it.
TEST(OutputSafety, AnOutputHeldInMemoryIsCountedInAContainer) {
    if (const char* why = no_memory_cgroup()) GTEST_SKIP() << why;
    temp_dir dir;
    const auto free = records_and_free_run(dir, 21);
    ASSERT_EQ(free.status, 0) << free.out;
    // 8 MiB of records and their 8 MiB output, in groups too small for both.
    // The program alone in the group: a shell of its own joins it and execs it.
    write_file(dir / "in-group.sh", "echo $$ > \"$2/tasks\" && exec \"$1\" -1 b in.bin mem/out\n");
    for (const int mib : {10, 14, 18}) {
        const std::string group = test_group();
        const std::string script =
            "mkdir -p mem && unshare -m sh -c 'mount -t tmpfs tmpfs mem && mkdir " + group + " && echo " +
            std::to_string(mib << 20) + " > " + group + "/memory.limit_in_bytes && echo earlier > mem/out; sh in-group.sh \"$0\" " +
            group + "; echo \"status $?\"; cmp -s mem/out free.bin && echo same; ls -A mem; rmdir " + group + "' \"$0\"";
        const auto result = shell(script, spektra, dir);
        const bool completed = result.out.find("status 0\nsame\nout\n") != std::string::npos;
        const bool refused = result.out.find("error allocating memory\nstatus 1\nout\n") != std::string::npos;
        EXPECT_TRUE(completed || refused) << mib << " MiB:\n" << result.out << result.err;
    }
}

// A text of two records needs little beside the program itself: its run
// completes in a container of 8 MiB, whatever the threads wanted.
TEST(OutputSafety, ATinyTextCompletesInASmallContainer) {
    if (const char* why = no_memory_cgroup()) GTEST_SKIP() << why;
    temp_dir dir;
    write_file(dir / "in.txt", "1 2\n3 4\n");
    write_file(dir / "in-group.sh", "echo $$ > \"$2/tasks\" && exec \"$1\" -1 a in.txt out\n");
    const auto free = shell("exec \"$0\" -1 a in.txt free.txt", spektra, dir);
    ASSERT_EQ(free.status, 0) << free.out;
    const std::string group = test_group();
    for (const char* threads : {"1", "2", "64"}) {
        const auto result = shell("mkdir " + group + " && echo " + std::to_string(8 << 20) + " > " + group +
                                      "/memory.limit_in_bytes && echo earlier > out; OMP_NUM_THREADS=" + threads +
                                      " sh in-group.sh \"$0\" " + group +
                                      "; echo \"status $?\"; cmp -s out free.txt && echo same; rmdir " + group,
                                  spektra, dir);
        EXPECT_NE(result.out.find("status 0\nsame\n"), std::string::npos) << threads << " threads:\n"
                                                                           << result.out << result.err;
    }
}

// In a small container pairup's binary conversion is cut down to the memory
// its budget leaves, or refused with the allocation message; a stream that
// the budget has no room for at all is counted without being held, and the
// run refused after its count line, by either program: never killed. 8 MiB
// of values, or of records, from a file and through a pipe.
TEST(OutputSafety, ASmallContainerConvertsOrRefuses) {
    if (const char* why = no_memory_cgroup()) GTEST_SKIP() << why;
    temp_dir dir;
    write_file(dir / "in.bin", test_support::le_floats(random_floats(std::size_t{2} << 20, 24)));
    write_file(dir / "in-group.sh",
               "echo $$ > \"$2/tasks\" && if [ \"$3\" = pipe ]; then cat in.bin | TMPDIR=. \"$1\" $4 - out; "
               "else exec \"$1\" $4 in.bin out; fi\n");
    const struct {
        const std::string& program;
        std::string args;
        std::vector<int> mib;
        std::vector<const char*> inputs;
    } cases[] = {
        {pairup, "b", {3, 4, 5, 6, 7, 8}, {"file", "pipe"}},
        {spektra, "-1 b", {3, 4, 5, 6}, {"pipe"}},
    };
    const std::string group = test_group();
    for (const auto& c : cases) {
        const auto free = shell("exec \"$0\" " + c.args + " in.bin free.bin", c.program, dir);
        ASSERT_EQ(free.status, 0) << free.out;
        for (const int mib : c.mib) {
            for (const char* input : c.inputs) {
                for (const char* threads : {"1", "2", "15"}) {
                    const auto result =
                        shell("mkdir " + group + " && echo " + std::to_string(mib << 20) + " > " + group +
                                  "/memory.limit_in_bytes && echo earlier > out; OMP_NUM_THREADS=" + threads +
                                  " sh in-group.sh \"$0\" " + group + " " + input + " '" + c.args +
                                  "'; echo \"status $?\"; cmp -s out free.bin && echo same; rmdir " + group,
                              c.program, dir);
                    EXPECT_TRUE(completed_or_refused(result, dir)) << c.args << ", " << mib << " MiB, " << input << ", "
                                                                   << threads << " threads:\n" << result.out << result.err;
                }
            }
        }
    }
}
