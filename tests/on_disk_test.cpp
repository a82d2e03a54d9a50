// spektra beyond its memory budget: the buffer on disk, the transform in
// passes over groups, and every output byte and message those of the run in
// memory. A budget of a few MiB makes the groups the least there are (2^17
// records), so that small inputs take every pass: the sizes lie on either
// side of the budget and of each pass boundary of fft/disk_plan.hpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fft/disk_plan.hpp"
#include "platform/error.hpp"
#include "spektra/run.hpp"
#include "support.hpp"

namespace {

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
    std::ostringstream out;
    try {
        spektra::run(args, out, host::limits{threads, budget});
    } catch (const platform::error& e) {
        out << e.what();
    } catch (const std::bad_alloc&) {
        // What the program's entry prints for it.
        out << spektra::no_memory;
    }
    const std::filesystem::path output = args.back();
    return {out.str(), std::filesystem::is_regular_file(output) ? read_file(output) : std::string()};
}

std::vector<float> random_parts(std::size_t records, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> part(-1.0f, 1.0f);
    std::vector<float> parts(2 * records);
    for (float& p : parts) p = part(random);
    return parts;
}

// Text with six decimals; without the last number when `lone_last`, so
// that the last record's imaginary part is the zero the loading adds.
std::string text_of(const std::vector<float>& parts, bool lone_last) {
    std::string text;
    char number[32];
    for (std::size_t i = 0; i + (lone_last ? 1 : 0) < parts.size(); ++i) {
        std::snprintf(number, sizeof number, i % 2 == 0 ? "%f " : "%f\n", static_cast<double>(parts[i]));
        text += number;
    }
    return text;
}

std::set<std::string> entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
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
        {1u << 22, 3 * mib, 17, {2, 3}},       // one stage more: two passes
        {1u << 27, 200 * mib, 23, {4}},        // 1 GiB in 256 MiB of address space
        {std::uint64_t{1} << 32, 1900 * mib, 26, {6}},  // 32 GiB in 2 GiB
        {std::uint64_t{1} << 40, 64 * mib, 22, {9, 9}},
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
    }
    // Below two of the least groups, or of groups of half the stages, nothing can be planned.
    EXPECT_FALSE(fft::plan_on_disk(1u << 19, 2 * mib - 1).has_value());
    EXPECT_FALSE(fft::plan_on_disk(std::uint64_t{1} << 40, 2 * mib).has_value());
    EXPECT_EQ(fft::least_budget_on_disk(std::uint64_t{1} << 40), 16 * mib);
    EXPECT_EQ(fft::least_budget_on_disk(1u << 27), 2 * mib);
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
        {21, 3 * mib, 2}, {22, 3 * mib, 2}, {22, 3 * mib, 1},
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
    const std::string fifo = (dir / "fifo").string();
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        if (fd >= 0) ::close(fd);
    });
    std::vector<std::string> with_fifo = args;
    with_fifo[2] = "fifo";
    const outcome result = run(dir, with_fifo, budget, 2);
    writer.join();
    return result;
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
#endif

}  // namespace
