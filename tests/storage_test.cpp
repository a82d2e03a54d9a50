// The records' storage of spektra's run, of each kind: memory, which lends
// its records; scratch on disk; the binary output's temporary file, which
// becomes the output; and that file mapped, where it is held in memory. The same passes over each give the bytes of the
// plain oracle, in memory's plan and in plans with late passes.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <cerrno>
#include <filesystem>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "fft/disk_plan.hpp"
#include "fft_oracle.hpp"
#include "platform/channel.hpp"
#include "platform/scratch.hpp"
#include "samples/complex_file.hpp"
#include "spektra/buffer.hpp"
#include "spektra/storage.hpp"
#include "support.hpp"

namespace {

using record = spektra::storage::record;
using test_support::read_file;
using test_support::temp_dir;
using test_support::write_file;

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

enum class kind { memory, scratch, output };
// Windows opens an output's temporary file for writing only: no output is
// its own scratch there, and the third kind is tested where there is one.
#if defined(_WIN32)
constexpr kind kinds[] = {kind::memory, kind::scratch};
#else
constexpr kind kinds[] = {kind::memory, kind::scratch, kind::output};
#endif
const char* name_of(kind k) { return k == kind::memory ? "memory" : k == kind::scratch ? "scratch" : "output"; }

std::unique_ptr<spektra::storage> make(kind k, std::uint64_t records, std::size_t group, const std::string& outfile,
                                       const std::string& infile) {
    switch (k) {
        case kind::memory: return spektra::memory_storage(records, group);
        case kind::scratch: return spektra::scratch_storage(records, group, 0, std::string(), outfile);
        case kind::output:
            return spektra::output_storage(records, group, 0, outfile,
                                           platform::output_writer::way_for(outfile, infile));
    }
    return nullptr;
}

// The file the oracle's transform of the records `parts` gives, in direction `sign`.
std::string oracle_bytes(const std::vector<float>& parts, int sign) {
    std::vector<std::complex<float>> records(parts.size() / 2);
    for (std::size_t i = 0; i < records.size(); ++i) records[i] = {parts[2 * i], parts[2 * i + 1]};
    if (sign < 0) {
        oracle::forward_fft(records);
    } else {
        oracle::fft_in_place(records, 1);
    }
    const auto* const floats = reinterpret_cast<const float*>(records.data());
    return test_support::le_floats(std::vector<float>(floats, floats + parts.size()));
}

// Stretches put back at positions and fetched again in other stretches:
// what each kind gives back is what was put there; memory lends its own
// records, the others read into the group asked for.
TEST(Storage, EachKindGivesBackWhatWasPutAtEachPosition) {
    temp_dir dir;
    constexpr std::uint64_t records = 1 << 12;
    constexpr std::size_t group = 1 << 9;
    for (const kind k : kinds) {
        const auto kept = make(k, records, group, (dir / "out.bin").string(), (dir / "in.bin").string());
        ASSERT_NE(kept, nullptr) << name_of(k);
        EXPECT_EQ(kept->whole().size(), k == kind::memory ? records : 0u) << name_of(k);
        EXPECT_EQ(kept->is_output(), k == kind::output) << name_of(k);
        // Stretches of 3 and 5 records from the back, overlapping none.
        std::vector<record> want(records);
        for (std::uint64_t at = records; at > 0;) {
            const std::size_t count = std::min<std::uint64_t>(at, at % 2 ? 3 : 5);
            at -= count;
            std::vector<record> stretch(count);
            for (std::size_t i = 0; i < count; ++i) stretch[i] = want[at + i] = {float(at + i), -float(at + i) / 4};
            kept->put_back(at, stretch);
        }
        for (std::uint64_t at = 0; at < records; at += group / 2) {
            const int slot = static_cast<int>(at / (group / 2) % 2);
            const auto got = kept->fetch(at, group / 2, slot);
            const auto* const lent = k == kind::memory ? kept->whole().data() + at : kept->group(slot).data();
            EXPECT_EQ(got.data(), lent) << name_of(k) << " at " << at;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin() + static_cast<std::ptrdiff_t>(at)))
                << name_of(k) << " at " << at;
        }
        std::vector<record> one(7);
        kept->read(records - 7, one);
        EXPECT_TRUE(std::equal(one.begin(), one.end(), want.end() - 7)) << name_of(k);
    }
    // The output's temporary file has no name beside the output while it is scratch.
    EXPECT_EQ(test_support::entries(dir.path), std::set<std::string>{});
}

// Records released are the only ones that may go: in memory, the whole
// pages within them go back to the system (and read as zero on Linux after
// that), while the records that share a page with others are kept.
TEST(Storage, ReleasingRecordsKeepsEveryOtherRecord) {
    constexpr std::uint64_t records = std::uint64_t{1} << 20;  // whole huge pages
    const auto kept = spektra::memory_storage(records, 1 << 9);
    const std::span<record> all = kept->whole();
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = {float(i), 1.0f};
#if defined(__linux__)
    const bool given_back = true;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / sizeof(record);
#else
    const bool given_back = false;  // the heap's pages go back only with the buffer
    const std::size_t page = 512;
#endif
    // From within one page to within another, some pages apart.
    const std::size_t from = 300, count = 3 * page + 100;
    const std::size_t first_whole = (from + page - 1) / page * page, end_whole = (from + count) / page * page;
    kept->release(from, count);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (given_back && i >= first_whole && i < end_whole) {
            ASSERT_EQ(all[i], record{}) << i;
        } else {
            ASSERT_EQ(all[i], (record{float(i), 1.0f})) << i;
        }
    }
}

// The passes of every plan over each kind: the oracle's bytes, and the
// output of the third kind is the file it became.
TEST(Storage, TheSamePassesOverEachKindGiveTheOraclesBytes) {
    temp_dir dir;
    const struct {
        int k;
        std::uint64_t budget;  // for the plan; host::unlimited holds it in memory
    } cases[] = {{10, host::unlimited}, {19, 2 * mib}, {21, 3 * mib}};
    const auto in = (dir / "in.bin").string();
    const auto out = (dir / "out.bin").string();
    for (const auto& c : cases) {
        const std::size_t n = std::size_t{1} << c.k;
        const std::vector<float> parts = test_support::random_floats(2 * n, static_cast<unsigned>(c.k));
        write_file(in, test_support::le_floats(parts));
        const std::string want = oracle_bytes(parts, -1);

        const auto plan = fft::plan_passes(n, c.budget);
        ASSERT_TRUE(plan.has_value()) << c.k;
        EXPECT_EQ(plan->in_memory(), c.budget == host::unlimited) << c.k;
        for (const kind k : kinds) {
            const std::string what = std::string(name_of(k)) + ", 2^" + std::to_string(c.k);
            std::ostringstream printed;
            platform::channel shown(printed);
            samples::counted_input counted = samples::count_records(in, samples::form::binary, test_support::team_size);
            spektra::transform_buffer buffer(*plan, make(k, n, plan->group(), out, in), out, samples::form::binary,
                                             test_support::team_size);
            buffer.load(in, counted, shown);
            buffer.transform(-1, shown);
            buffer.save(shown);
            EXPECT_TRUE(read_file(out) == want) << what;
            EXPECT_EQ(printed.str(), "") << what;
        }
    }
    EXPECT_EQ(test_support::entries(dir.path), (std::set<std::string>{"in.bin", "out.bin"}));
}

#if defined(__linux__)
// The pages of the open file named `fd`: cached and dirty; empty where the
// kernel cannot tell (before Linux 6.5).
std::optional<std::pair<std::uint64_t, std::uint64_t>> cached_and_dirty(int fd) {
    struct {
        std::uint64_t off, len;
    } range{0, 0};  // the whole file
    struct {
        std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
    } counts{};
    constexpr long cachestat = 451;  // the same number on every architecture
    if (::syscall(cachestat, fd, &range, &counts, 0) != 0) return std::nullopt;
    return std::pair{counts.cache, counts.dirty};
}

// The descriptors open on files of `dir` other than `except`: a temporary
// file with no name yet, or with one where the file system cannot make it
// without.
std::vector<int> files_open_in(const std::filesystem::path& dir, const std::string& except) {
    // The system names open files by their canonical paths.
    const std::string within = std::filesystem::canonical(dir).string() + "/";
    const std::string other = std::filesystem::canonical(except).string();
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code failed;
        const std::string target = std::filesystem::read_symlink(entry.path(), failed).string();
        if (!failed && target.starts_with(within) && target != other) {
            found.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    return found;
}
#endif

// A run on disk whose storage becomes the output has started writing back
// every page of it by the end of its last pass, so that the flush before
// the output is put in place finds little left; and the output is the
// oracle's.
TEST(Storage, TheOutputOnDiskIsWrittenBackByTheEndOfTheLastPass) {
#if !defined(__linux__)
    GTEST_SKIP() << "only Linux starts a write-back of part of a file";
#else
    temp_dir dir(std::filesystem::current_path());
    const auto in = (dir / "in.bin").string();
    const auto out = (dir / "out.bin").string();
    if (platform::in_memory_file_system(out)) GTEST_SKIP() << "the build directory is held in memory";
    const std::size_t n = std::size_t{1} << 21;
    const std::vector<float> parts = test_support::random_floats(2 * n, 21);
    write_file(in, test_support::le_floats(parts));
    const auto plan = fft::plan_passes(n, 3 * mib);
    ASSERT_TRUE(plan.has_value() && !plan->late.empty());

    std::ostringstream printed;
    platform::channel shown(printed);
    samples::counted_input counted = samples::count_records(in, samples::form::binary, test_support::team_size);
    spektra::transform_buffer buffer(*plan, make(kind::output, n, plan->group(), out, in), out, samples::form::binary,
                                     test_support::team_size);
    buffer.load(in, counted, shown);
    buffer.transform(-1, shown);
    const std::vector<int> files = files_open_in(dir.path, in);
    ASSERT_EQ(files.size(), 1u);
    const auto pages = cached_and_dirty(files[0]);
    if (!pages) GTEST_SKIP() << "the kernel cannot count a file's dirty pages (errno " << errno << ")";
    // Pages the system wrote back of its own accord, or under write-back
    // again, are not dirty either: most still dirty is a write-back never
    // started.
    EXPECT_GT(pages->first, 0u);
    EXPECT_LT(pages->second * 4, pages->first) << pages->second << " of " << pages->first << " dirty";
    buffer.save(shown);
    EXPECT_TRUE(read_file(out) == oracle_bytes(parts, -1));
#endif
}

// A binary output on a file system held in memory is the run's buffer: its
// temporary file, mapped, lends every record, has no name while the run
// works, and holds the oracle's bytes when it takes the output's place,
// the earlier output's too when the output is the input. Elsewhere, and
// where the output is written in place, there is no such storage.
TEST(Storage, ABinaryOutputHeldInMemoryIsTheRunsBuffer) {
#if !defined(__linux__)
    GTEST_SKIP() << "only Linux has its file systems held in memory told apart";
#else
    if (!platform::in_memory_file_system("/dev/shm/new")) GTEST_SKIP() << "no tmpfs at /dev/shm";
    temp_dir memory("/dev/shm");
    temp_dir disk;
    const auto in = (memory / "in.bin").string();
    const auto out = (memory / "out.bin").string();
    const struct {
        int k;
        int sign;
        bool over_input;
    } cases[] = {{0, -1, false}, {1, 1, false}, {10, -1, false}, {16, 1, false}, {12, -1, true}};
    for (const auto& c : cases) {
        const std::string what = "2^" + std::to_string(c.k) + " sign " + std::to_string(c.sign) +
                                 (c.over_input ? " over its input" : "");
        const std::size_t n = std::size_t{1} << c.k;
        const std::vector<float> parts = test_support::random_floats(2 * n, static_cast<unsigned>(c.k + 40));
        write_file(in, test_support::le_floats(parts));
        write_file(out, "earlier");
        const std::string target = c.over_input ? in : out;

        const auto plan = fft::plan_passes(n, host::unlimited);
        ASSERT_TRUE(plan.has_value() && plan->in_memory()) << what;
        auto kept = spektra::mapped_output_storage(n, plan->group(), target,
                                                   platform::output_writer::way_for(target, in), test_support::team_size);
        ASSERT_NE(kept, nullptr) << what;
        EXPECT_EQ(kept->whole().size(), n) << what;
        EXPECT_TRUE(kept->is_output()) << what;
        std::ostringstream printed;
        platform::channel shown(printed);
        samples::counted_input counted = samples::count_records(in, samples::form::binary, test_support::team_size);
        spektra::transform_buffer buffer(*plan, std::move(kept), target, samples::form::binary, test_support::team_size);
        buffer.load(in, counted, shown);
        buffer.transform(c.sign, shown);
        EXPECT_EQ(test_support::entries(memory.path), (std::set<std::string>{"in.bin", "out.bin"})) << what;
        EXPECT_EQ(read_file(out), "earlier") << what;
        buffer.save(shown);
        EXPECT_TRUE(read_file(target) == oracle_bytes(parts, c.sign)) << what;
        EXPECT_EQ(read_file(c.over_input ? out : in), c.over_input ? "earlier" : test_support::le_floats(parts))
            << what;
        EXPECT_EQ(printed.str(), "") << what;
    }
    EXPECT_EQ(test_support::entries(memory.path), (std::set<std::string>{"in.bin", "out.bin"}));

    const auto way = [&](const std::string& path) { return platform::output_writer::way_for(path, in); };
    // In place (a second name of the output): no temporary file to map.
    ASSERT_EQ(::link(out.c_str(), (memory / "second").c_str()), 0);
    EXPECT_EQ(spektra::mapped_output_storage(8, 8, out, way(out), 2), nullptr);
    if (const auto on_disk = (disk / "out.bin").string(); !platform::in_memory_file_system(on_disk)) {
        EXPECT_EQ(spektra::mapped_output_storage(8, 8, on_disk, way(on_disk), 2), nullptr);
        EXPECT_EQ(test_support::entries(disk.path), std::set<std::string>{});
    }
#endif
}

}  // namespace
