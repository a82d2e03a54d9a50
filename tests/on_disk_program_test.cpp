// The built programs beyond memory, end to end: under an address-space cap
// (ulimit -v) far below their input they give the bytes of an uncapped run;
// no room for scratch storage, or an interrupt, leaves nothing behind and
// the earlier output as it was. Two threads, so that the room a run keeps
// beside its buffer for thread stacks is the same on every machine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::random_floats;
using test_support::read_file;
using test_support::shell;
using test_support::temp_dir;
using test_support::text_of;
using test_support::write_file;

const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;

// The program under `ulimit -v` of `kib`, on two threads.
std::string capped(unsigned kib, const std::string& args) {
    return "ulimit -v " + std::to_string(kib) + " && OMP_NUM_THREADS=2 exec \"$0\" " + args;
}

// 64 MiB of records, 16 MiB of them from 38 MB of text, and 64 MiB of
// values as text, each under 48 MiB of address space: none of these buffers
// fits beside what the programs hold.
TEST(OnDiskProgram, UnderAnAddressSpaceCapTheBytesOfAnUncappedRun) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    temp_dir dir;
    write_file(dir / "in.bin", test_support::le_floats(random_floats(std::size_t{2} << 23, 1)));
    write_file(dir / "in.txt", text_of(random_floats(std::size_t{2} << 21, 2), 2));
    std::string halves;
    for (int k = 0; k < (1 << 24); ++k) halves += "0.5\n";
    write_file(dir / "reals.txt", halves);
    halves = {};
    const struct {
        const std::string& program;
        std::string args;  // the output last
        unsigned cap_kib;
        std::string out;
    } cases[] = {
        {spektra, "-1 b in.bin", 49152, "8388608 COMPLEX found in in.bin\nperforming FFT\n"},
        {spektra, "1 a in.txt", 49152, "2097152 COMPLEX found in in.txt\nperforming IFFT\n"},
        {pairup, "a reals.txt", 49152, "16777216 real found in reals.txt\n"},
        // Standard input, held on disk as it arrives.
        {spektra, "-1 b - < in.bin", 49152, "8388608 COMPLEX found in -\nperforming FFT\n"},
        {pairup, "a - < reals.txt", 49152, "16777216 real found in -\n"},
    };
    for (const auto& c : cases) {
        const auto free = shell("OMP_NUM_THREADS=2 exec \"$0\" " + c.args + " - | cksum", c.program, dir.path);
        const auto limited = shell(capped(c.cap_kib, c.args + " - | cksum"), c.program, dir.path);
        ASSERT_EQ(free.status, 0) << c.args << free.err;
        EXPECT_EQ(limited.status, 0) << c.args << limited.err;
        EXPECT_TRUE(limited.err.starts_with(c.out)) << c.args << ": " << limited.err;
        EXPECT_EQ(limited.out, free.out) << c.args;
    }
    // Into a regular file, whose temporary file is the scratch storage.
    const auto free = shell("OMP_NUM_THREADS=2 exec \"$0\" -1 b in.bin free.bin", spektra, dir.path);
    const auto limited = shell(capped(49152, "-1 b in.bin limited.bin"), spektra, dir.path);
    ASSERT_EQ(free.status, 0) << free.out;
    EXPECT_EQ(limited.status, 0) << limited.out;
    EXPECT_EQ(limited.out, free.out);
    EXPECT_TRUE(read_file(dir / "limited.bin") == read_file(dir / "free.bin"));
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.bin", "in.txt", "reals.txt", "free.bin", "limited.bin"}));
}

// No room on the disk for the buffer, whether the output's temporary file or
// a file of its own in $TMPDIR is its scratch storage: the allocation
// message, status 1, the earlier output as it was and nothing left. The disk
// is a small tmpfs in a mount namespace of its own.
TEST(OnDiskProgram, NoRoomForScratchStorageIsTheAllocationFailure) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    temp_dir dir;
    if (shell("unshare -rm true 2>/dev/null", spektra, dir.path).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a small tmpfs";
    write_file(dir / "in.bin", test_support::le_floats(random_floats(std::size_t{2} << 23, 3)));
    // A file of one name is replaced through a temporary file beside it; one
    // of two names is written in place, and its scratch is in $TMPDIR.
    const struct {
        std::string links;
        std::string listing;
    } cases[] = {{"", "out\n"}, {"ln disk/out disk/link && ", "link\nout\n"}};
    for (const auto& c : cases) {
        const std::string script = "mkdir -p disk && mount -t tmpfs -o size=1m tmpfs disk && echo earlier > disk/out && " +
                                   c.links + "(" + capped(49152, "-1 b in.bin disk/out") +
                                   "); echo \"status $?\"; cat disk/out; ls -A disk";
        const auto result = shell("unshare -rm sh -c 'TMPDIR=disk; export TMPDIR; " + script + "' \"$0\"", spektra, dir.path);
        EXPECT_EQ(result.out, "8388608 COMPLEX found in in.bin\nerror allocating memory\nstatus 1\nearlier\n" + c.listing)
            << c.links;
        EXPECT_EQ(result.err, "") << c.links;
    }
}

// SIGINT, SIGTERM or SIGHUP while the buffer is on disk: the program ends by
// the signal and its temporary output, the scratch storage, is gone.
TEST(OnDiskProgram, AnInterruptLeavesTheEarlierOutputAndNoScratch) {
    if (const char* why = test_support::small_cap_cannot_hold) GTEST_SKIP() << why;
    temp_dir dir;
    write_file(dir / "in.bin", test_support::le_floats(random_floats(std::size_t{2} << 24, 4)));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        write_file(dir / "out.bin", "earlier");
        const int pid = test_support::start_shell(capped(81920, "-1 b in.bin out.bin"), spektra, dir.path);
        // The temporary file, made before the input is read, shows that the run is on disk.
        int status = 0;
        bool started = false;
        while (!started && ::waitpid(pid, &status, WNOHANG) == 0) {
            started = test_support::holds_temporary_in(pid, dir.path);
            if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(started) << "the program ended without a temporary file, status " << status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, signal);
        status = test_support::wait_program(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_EQ(read_file(dir / "out.bin"), "earlier") << signal;
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.bin", "out.bin"})) << signal;
    }
}

}  // namespace
