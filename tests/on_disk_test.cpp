// spektra beyond its memory budget: the buffer on disk, the transform in
// passes over groups, and every output byte and message those of the run in
// memory. A budget of a few MiB makes the groups the least there are (2^17
// records), so that small inputs take every pass: the sizes lie on either
// side of the budget and of each pass boundary of fft/disk_plan.hpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include "fft/disk_plan.hpp"
#include "spektra/run.hpp"
#include "support.hpp"

namespace {

using test_support::entries;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

struct outcome {
    std::string printed;  // everything the run printed, failure message last
    std::string output;   // the output file afterwards
};

// Runs spektra in-process on files of `dir` (the names in `args` are
// taken there, "/dev/..." as it is) with the budget and threads given.
outcome run(const temp_dir& dir, std::vector<std::string> args, std::uint64_t budget, int threads) {
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (!args[i].starts_with("/")) args[i] = (dir / args[i]).string();
    }
    const auto result = test_support::run_in_process(spektra::run, args, host::limits{threads, budget}, spektra::no_memory);
    const std::filesystem::path output = args.back();
    return {result.printed, std::filesystem::is_regular_file(output) ? read_file(output) : std::string()};
}

// Binary records: two random parts each.
std::vector<float> random_parts(std::size_t records, unsigned seed) {
    return test_support::random_floats(2 * records, seed);
}

// Text, a record to a line; without the last number when `lone_last`, so
// that the last record's imaginary part is the zero the loading adds.
std::string text_of(std::span<const float> parts, bool lone_last) {
    return test_support::text_of(parts.first(parts.size() - (lone_last ? 1 : 0)), 2);
}

TEST(OnDisk, ThePlanTakesTheLeastGroupsAndPassesTheBudgetAllows) {
    struct plan_case {
        std::uint64_t records;
        std::uint64_t budget;
        int g;
        std::vector<int> depths;  // of the late passes
    };
    const std::vector<plan_case> cases = {
        {1u << 19, 2 * mib, 17, {2}},
        {1u << 19, 4 * mib - 1, 17, {2}},
        {1u << 20, 4 * mib, 18, {2}},
        {1u << 21, 3 * mib, 17, {4}},          // the deepest one pass takes with 2^17
        {1u << 22, 4 * mib, 18, {4}},          // one stage more: a larger least group
        {1u << 27, 200 * mib, 23, {4}},        // 1 GiB in 256 MiB of address space
        {std::uint64_t{1} << 29, 32 * mib, 21, {8}},    // 4 GiB in the least budget
        {std::uint64_t{1} << 32, 1900 * mib, 26, {6}},  // 32 GiB in 2 GiB
        {std::uint64_t{1} << 40, 2048 * mib, 27, {13}},
    };
    for (const auto& c : cases) {
        const auto plan = fft::plan_on_disk(c.records, c.budget);
        ASSERT_TRUE(plan.has_value()) << c.records << " in " << c.budget;
        EXPECT_EQ(plan->g, c.g) << c.records << " in " << c.budget;
        std::vector<int> depths;
        int stage = plan->g;
        for (const auto& pass : plan->late) {
            EXPECT_EQ(pass.first_stage, stage) << c.records;
            EXPECT_EQ(pass.stretch << pass.depth, plan->group()) << c.records;
            EXPECT_GE(pass.stretch, fft::least_stretch) << c.records;
            depths.push_back(pass.depth);
            stage += pass.depth;
        }
        EXPECT_EQ(depths, c.depths) << c.records << " in " << c.budget;
        EXPECT_EQ(stage, plan->k) << c.records;
        // The loading pass writes each region a stretch of M·M/N records of every chunk.
        EXPECT_GE(plan->group() / plan->regions(), fft::least_stretch) << c.records;
    }
    // Below two of the least groups, or of groups whose loading stretches are
    // shorter than 64 KiB, nothing can be planned.
    EXPECT_FALSE(fft::plan_on_disk(1u << 19, 2 * mib - 1).has_value());
    EXPECT_FALSE(fft::plan_on_disk(1u << 22, 4 * mib - 1).has_value());
    EXPECT_FALSE(fft::plan_on_disk(std::uint64_t{1} << 29, 32 * mib - 1).has_value());
    EXPECT_FALSE(fft::plan_on_disk(std::uint64_t{1} << 40, 2048 * mib - 1).has_value());
    EXPECT_EQ(fft::least_budget_on_disk(std::uint64_t{1} << 40), 2048 * mib);
    EXPECT_EQ(fft::least_budget_on_disk(std::uint64_t{1} << 29), 32 * mib);
    EXPECT_EQ(fft::least_budget_on_disk(1u << 27), 16 * mib);
    EXPECT_EQ(fft::least_budget_on_disk(1u << 21), 2 * mib);
}

// Binary files of every size around the pass boundaries, both directions,
// against the run in memory: the same messages and the same bytes.
TEST(OnDisk, BinaryFilesGiveTheBytesOfTheRunInMemory) {
    temp_dir dir;
    const struct {
        int k;
        std::uint64_t budget;
        int threads;
    } cases[] = {
        {18, 2 * mib, 2},  // fits the budget exactly: in memory
        {19, 2 * mib, 2}, {19, 3 * mib, 1}, {20, 4 * mib, 2}, {20, 3 * mib, 2},
        {21, 3 * mib, 2}, {22, 4 * mib, 2}, {22, 4 * mib, 1},
    };
    for (const auto& c : cases) {
        write_file(dir / "in.bin", test_support::le_floats(random_parts(std::size_t{1} << c.k, static_cast<unsigned>(c.k))));
        for (const char* direction : {"-1", "1"}) {
            const std::string what = "2^" + std::to_string(c.k) + " records, " + direction + ", budget " +
                                     std::to_string(c.budget) + ", " + std::to_string(c.threads) + " threads";
            const outcome memory = run(dir, {direction, "b", "in.bin", "memory.bin"}, host::unlimited, c.threads);
            const outcome disk = run(dir, {direction, "b", "in.bin", "disk.bin"}, c.budget, c.threads);
            EXPECT_EQ(disk.printed, memory.printed) << what;
            EXPECT_TRUE(disk.output == memory.output) << what;
        }
    }
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.bin", "memory.bin", "disk.bin"}));
}

// Text in and out (through scratch of its own), a lone last number, and an
// input that is also the output.
TEST(OnDisk, TextAndAnInputThatIsTheOutputGiveTheBytesOfTheRunInMemory) {
    temp_dir dir;
    const std::vector<float> parts = random_parts(std::size_t{1} << 19, 5);
    write_file(dir / "in.txt", text_of(parts, true));
    for (const char* direction : {"-1", "1"}) {
        const outcome memory = run(dir, {direction, "a", "in.txt", "memory.txt"}, host::unlimited, 2);
        const outcome disk = run(dir, {direction, "a", "in.txt", "disk.txt"}, 3 * mib, 2);
        EXPECT_EQ(disk.printed, memory.printed) << direction;
        EXPECT_TRUE(disk.output == memory.output) << direction;
    }
    const std::string binary = test_support::le_floats(parts);
    write_file(dir / "data.bin", binary);
    const outcome memory = run(dir, {"-1", "b", "data.bin", "data.bin"}, host::unlimited, 2);
    write_file(dir / "data.bin", binary);
    const outcome disk = run(dir, {"-1", "b", "data.bin", "./data.bin"}, 3 * mib, 2);
    EXPECT_EQ(disk.printed, memory.printed);
    EXPECT_TRUE(disk.output == memory.output);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.txt", "memory.txt", "disk.txt", "data.bin"}));
}

#if !defined(_WIN32)
// A FIFO's bytes, written by a thread of the test while the run reads them.
outcome run_through_fifo(const temp_dir& dir, const std::string& bytes, const std::vector<std::string>& args,
                         std::uint64_t budget) {
    const test_support::fifo_writer writer(dir / "fifo", bytes);
    std::vector<std::string> with_fifo = args;
    with_fifo[2] = "fifo";
    return run(dir, with_fifo, budget, 2);
}

TEST(OnDisk, StreamsGiveTheBytesOfTheRunInMemory) {
    temp_dir dir;
    const std::vector<float> parts = random_parts(std::size_t{1} << 20, 7);
    const std::string binary = test_support::le_floats(parts);
    const std::string text = text_of(std::vector<float>(parts.begin(), parts.begin() + (2 << 19)), false);
    for (const auto& [form, bytes] : {std::pair{"b", binary}, std::pair{"a", text}}) {
        const outcome memory = run_through_fifo(dir, bytes, {"-1", form, "-", "memory"}, host::unlimited);
        const outcome disk = run_through_fifo(dir, bytes, {"-1", form, "-", "disk"}, 3 * mib);
        EXPECT_NE(memory.printed.find("COMPLEX found in " + (dir / "fifo").string() + "\nperforming FFT\n"),
                  std::string::npos)
            << form;
        EXPECT_EQ(disk.printed, memory.printed) << form;
        EXPECT_TRUE(disk.output == memory.output) << form;
    }
    // Half the budget held, the rest on disk; then loaded into a buffer that fits.
    const std::string half = binary.substr(0, binary.size() / 2);
    const outcome memory = run_through_fifo(dir, half, {"1", "b", "-", "memory"}, host::unlimited);
    const outcome held = run_through_fifo(dir, half, {"1", "b", "-", "held"}, 6 * mib);
    EXPECT_EQ(held.printed, memory.printed);
    EXPECT_TRUE(held.output == memory.output);
}

// No room for the groups, or no scratch storage to be had: the allocation
// message, the earlier output as it was, nothing left behind.
TEST(OnDisk, NoRoomForTheBufferOnDiskIsTheAllocationFailure) {
    temp_dir dir;
    write_file(dir / "in.bin", test_support::le_floats(random_parts(std::size_t{1} << 19, 9)));
    const std::string refused = "524288 COMPLEX found in " + (dir / "in.bin").string() + "\nerror allocating memory\n";
    write_file(dir / "out", "precious");
    EXPECT_EQ(run(dir, {"-1", "b", "in.bin", "out"}, 2 * mib - 1, 2).printed, refused);
    EXPECT_EQ(read_file(dir / "out"), "precious");

    const char* const earlier = std::getenv("TMPDIR");
    const std::string kept = earlier != nullptr ? earlier : "";
    ::setenv("TMPDIR", (dir / "nowhere").c_str(), 1);
    const outcome no_scratch = run(dir, {"1", "b", "in.bin", "/dev/null"}, 3 * mib, 2);
    if (earlier != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(no_scratch.printed, refused);
    EXPECT_EQ(read_file(dir / "out"), "precious");
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.bin", "out"}));
}

// $TMPDIR set for a scope, as it was before at its end.
class temporary_directory_set {
public:
    explicit temporary_directory_set(const std::filesystem::path& dir) {
        if (const char* was = std::getenv("TMPDIR")) earlier_ = was;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~temporary_directory_set() {
        if (earlier_) {
            ::setenv("TMPDIR", earlier_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    temporary_directory_set(const temporary_directory_set&) = delete;
    temporary_directory_set& operator=(const temporary_directory_set&) = delete;

private:
    std::optional<std::string> earlier_;
};

#if defined(__linux__)
// A fresh directory on a file system held in memory, where this machine has one.
std::optional<std::filesystem::path> directory_in_memory() {
    struct statfs system{};
    if (::statfs("/dev/shm", &system) != 0 || static_cast<std::uint64_t>(system.f_type) != 0x01021994) return {};
    char name[] = "/dev/shm/spektra-test.XXXXXX";
    if (::mkdtemp(name) == nullptr) return {};
    return std::filesystem::path(name);
}

// Scratch on tmpfs is memory: beyond what the budget leaves beside the
// groups it goes to the disk, into the output's directory or $TMPDIR
// whichever is not held in memory, with the bytes of the run in memory; with
// neither, the allocation message, the earlier output as it was, and nothing
// left on the tmpfs. A stream held beyond its share of the budget cannot
// spill there either.
TEST(OnDisk, ScratchOnAFileSystemHeldInMemoryCountsAgainstTheBudget) {
    const auto in_memory = directory_in_memory();
    if (!in_memory) GTEST_SKIP() << "no tmpfs at /dev/shm";
    temp_dir dir;
    const std::filesystem::path tmpfs = *in_memory;
    struct removed {
        std::filesystem::path path;
        ~removed() { std::filesystem::remove_all(path); }
    } cleanup{tmpfs};
    const std::vector<float> parts = random_parts(std::size_t{1} << 19, 11);
    write_file(dir / "in.bin", test_support::le_floats(parts));
    write_file(dir / "in.txt", text_of(parts, false));
    const outcome binary = run(dir, {"-1", "b", "in.bin", "memory.bin"}, host::unlimited, 2);
    const outcome text = run(dir, {"1", "a", "in.txt", "memory.txt"}, host::unlimited, 2);
    {
        temporary_directory_set tmp(tmpfs);
        // Text scratch of its own: not in $TMPDIR, beside the output.
        const outcome beside = run(dir, {"1", "a", "in.txt", "disk.txt"}, 3 * mib, 2);
        EXPECT_EQ(beside.printed, text.printed);
        EXPECT_TRUE(beside.output == text.output);
        EXPECT_TRUE(entries(tmpfs).empty());

        // Output and $TMPDIR on the tmpfs.
        write_file(tmpfs / "out.bin", "precious");
        const outcome nowhere = run(dir, {"-1", "b", "in.bin", (tmpfs / "out.bin").string()}, 3 * mib, 2);
        EXPECT_EQ(nowhere.printed,
                  "524288 COMPLEX found in " + (dir / "in.bin").string() + "\nerror allocating memory\n");
        EXPECT_EQ(read_file(tmpfs / "out.bin"), "precious");
        EXPECT_EQ(entries(tmpfs), (std::set<std::string>{"out.bin"}));

        // A stream twice its share of a 3 MiB budget.
        const std::string half = test_support::le_floats(std::vector<float>(parts.begin(), parts.begin() + (1 << 19)));
        EXPECT_EQ(run_through_fifo(dir, half, {"1", "b", "-", "held.bin"}, 3 * mib).printed,
                  "error allocating memory\n");
        EXPECT_TRUE(entries(tmpfs) == std::set<std::string>{"out.bin"});
    }
    {
        // The output on the tmpfs takes 4 MiB of the budget as it is written:
        // beside it, a budget of 7 MiB holds the groups but not the records,
        // and the output's temporary file is no scratch: $TMPDIR on the disk is.
        // A budget the output alone takes more than is no run.
        temporary_directory_set tmp(dir.path);
        std::filesystem::remove(tmpfs / "out.bin");
        const outcome refused = run(dir, {"-1", "b", "in.bin", (tmpfs / "out.bin").string()}, 3 * mib, 2);
        EXPECT_EQ(refused.printed,
                  "524288 COMPLEX found in " + (dir / "in.bin").string() + "\nerror allocating memory\n");
        EXPECT_TRUE(entries(tmpfs).empty());
        const outcome placed = run(dir, {"-1", "b", "in.bin", (tmpfs / "out.bin").string()}, 7 * mib, 2);
        EXPECT_EQ(placed.printed, binary.printed);
        EXPECT_TRUE(placed.output == binary.output);
        EXPECT_EQ(entries(tmpfs), (std::set<std::string>{"out.bin"}));
    }
    EXPECT_EQ(entries(dir.path),
              (std::set<std::string>{"in.bin", "in.txt", "memory.bin", "memory.txt", "disk.txt", "fifo"}));
}
#endif
#endif

}  // namespace
