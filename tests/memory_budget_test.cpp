// The memory budget of a run, reckoned from the texts of /proc and the
// cgroup files and from the limits, as the machine's readers give them.
#include "fft/disk_plan.hpp"
#include "fft/fft.hpp"
#include "host/limits.hpp"
#include "platform/background.hpp"
#include "platform/memory.hpp"
#include "host/memory.hpp"
#include "samples/budget.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t mib = std::uint64_t{1} << 20;
constexpr std::uint64_t gib = std::uint64_t{1} << 30;

TEST(MemoryBudget, StatusAndMeminfoFiguresAreReadInBytes) {
    const std::string status =
        "Name:\tspektra\nVmPeak:\t   20000 kB\nVmSize:\t   12345 kB\nVmData:\t    2048 kB\nVmRSS:\t 7 kB\n";
    EXPECT_EQ(host::kib_field(status, "VmSize"), 12345u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmData"), 2048u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmRSS"), 7u * 1024);
    EXPECT_EQ(host::kib_field(status, "VmSwap"), std::nullopt);
    // A name is matched whole: VmS is no line's name.
    EXPECT_EQ(host::kib_field(status, "VmS"), std::nullopt);
    EXPECT_EQ(host::kib_field("MemTotal:       24568836 kB\nMemFree: 1 kB", "MemTotal"), 24568836ull * 1024);
    EXPECT_EQ(host::kib_field("VmSize:\tlots kB\n", "VmSize"), std::nullopt);
    EXPECT_EQ(host::kib_field("VmSize:\t12\n", "VmSize"), std::nullopt);
    EXPECT_EQ(host::kib_field("", "VmSize"), std::nullopt);
}

TEST(MemoryBudget, TheLimitFilesAreThoseOfTheOwnCgroupAndEveryOneAbove) {
    struct files_case {
        std::string_view self_cgroup;
        std::vector<std::string> files;
    };
    const std::vector<files_case> cases = {
        // cgroup v2, in a container's namespace or at the top.
        {"0::/\n", {"/sys/fs/cgroup/memory.max"}},
        {"0::/user.slice/user-0.slice/session-3.scope\n",
         {"/sys/fs/cgroup/user.slice/user-0.slice/session-3.scope/memory.max",
          "/sys/fs/cgroup/user.slice/user-0.slice/memory.max", "/sys/fs/cgroup/user.slice/memory.max",
          "/sys/fs/cgroup/memory.max"}},
        // cgroup v1: only the memory controller's line counts.
        {"12:cpu,cpuacct:/docker/abc\n11:memory:/docker/abc\n1:name=systemd:/docker/abc\n",
         {"/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes", "/sys/fs/cgroup/memory/docker/memory.limit_in_bytes",
          "/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"4:memory,hugetlb:/\n", {"/sys/fs/cgroup/memory/memory.limit_in_bytes"}},
        {"5:memoryless:/x\n", {}},
        {"", {}},
        {"garbage\n0::relative\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host::memory_limit_files(c.self_cgroup, "/sys/fs/cgroup"), c.files) << c.self_cgroup;
    }
}

TEST(MemoryBudget, ALimitFileSaysBytesOrNone) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        {"268435456\n", 268435456u},
        {"max\n", std::nullopt},
        {"9223372036854771712\n", std::nullopt},  // v1's "no limit"
        {"", std::nullopt},
        {"12M\n", std::nullopt},
        {"-1\n", std::nullopt},
    };
    for (const auto& [text, limit] : cases) EXPECT_EQ(host::memory_limit_of(text), limit) << text;
}

TEST(MemoryBudget, ACgroupHoldsItsAnonymousMemoryAndTmpfsFilesForGood) {
    EXPECT_EQ(host::stat_file_beside("/sys/fs/cgroup/memory/docker/abc/memory.limit_in_bytes"),
              "/sys/fs/cgroup/memory/docker/abc/memory.stat");
    EXPECT_EQ(host::stat_file_beside("/sys/fs/cgroup/memory.max"), "/sys/fs/cgroup/memory.stat");
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> cases = {
        // v1: the subtree's totals, not the cgroup's own figures; page cache left out.
        {"cache 900\nrss 10\nrss_huge 0\nshmem 1\nmapped_file 5\ntotal_cache 41947136\ntotal_rss 2097152\n"
         "total_rss_huge 2097152\ntotal_shmem 41943040\ntotal_mapped_file 0\n",
         2097152u + 41943040u},
        {"cache 4096\nrss 8192\ntotal_cache 4096\ntotal_rss 8192\n", 8192u},  // a kernel without shmem figures
        // v2, whose figures are the subtree's.
        {"anon 3145728\nfile 104857600\nkernel 1000\nshmem 52428800\nfile_mapped 0\n", 3145728u + 52428800u},
        {"anon 0\nfile 7\n", 0u},
        {"", std::nullopt},
        {"file 100\nshmem 5\n", std::nullopt},
        {"total_rss lots\n", std::nullopt},
    };
    for (const auto& [text, held] : cases) EXPECT_EQ(host::unreclaimable_of(text), held) << text;
}

TEST(MemoryBudget, EachKindOfLimitLeavesItsOwnRoom) {
    EXPECT_EQ(host::room_of({}).resident, host::unlimited);
    EXPECT_EQ(host::room_of({}).address_space, host::unlimited);

    host::memory_facts machine;
    machine.physical = 24 * gib;
    machine.resident = 10 * mib;
    machine.address_space = 40 * mib;  // code and libraries: far more than is resident
    machine.data = 5 * mib;
    EXPECT_EQ(host::room_of(machine).resident, 24 * gib - 10 * mib);
    EXPECT_EQ(host::room_of(machine).address_space, host::unlimited);

    host::memory_facts container = machine;
    container.cgroups = {{512 * mib, 0}};
    EXPECT_EQ(host::room_of(container).resident, 502 * mib);
    // A cgroup limits what is resident, not what is mapped.
    EXPECT_EQ(host::room_of(container).address_space, host::unlimited);

    // What the cgroup holds beside the process (another process's memory, a
    // tmpfs file) is no room; what the process holds is counted once.
    host::memory_facts shared = machine;
    shared.cgroups = {{512 * mib, 200 * mib}};
    EXPECT_EQ(host::room_of(shared).resident, 312 * mib);
    shared.cgroups = {{512 * mib, 4 * mib}};
    EXPECT_EQ(host::room_of(shared).resident, 502 * mib);
    // Every cgroup up the tree limits: a parent with more room but more held.
    shared.cgroups = {{512 * mib, 0}, {1 * gib, 900 * mib}};
    EXPECT_EQ(host::room_of(shared).resident, 124 * mib);
    shared.cgroups = {{512 * mib, 600 * mib}};
    EXPECT_EQ(host::room_of(shared).resident, 0u);

    host::memory_facts ulimit = container;
    ulimit.address_space_limit = 256 * mib;
    EXPECT_EQ(host::room_of(ulimit).address_space, 216 * mib);
    EXPECT_EQ(host::room_of(ulimit).resident, 502 * mib);

    host::memory_facts data = ulimit;
    data.data_limit = 128 * mib;
    EXPECT_EQ(host::room_of(data).address_space, 123 * mib);

    host::memory_facts over = machine;
    over.address_space_limit = 30 * mib;
    over.cgroups = {{8 * mib, 0}};
    EXPECT_EQ(host::room_of(over).address_space, 0u);
    EXPECT_EQ(host::room_of(over).resident, 0u);
}

// This process's own budget: within the installed memory, and what the
// in-process tests pass when they do not name one is no limit at all.
TEST(MemoryBudget, ThisRunsBudgetIsWithinTheMachine) {
    const host::limits here = host::limits_of_this_run();
    EXPECT_GT(here.resident_room, 0u);
    EXPECT_GT(here.address_room, 0u);
    EXPECT_EQ(here.memory, host::unlimited);
    EXPECT_EQ(host::limits{2}.memory, host::unlimited);
}

// The machine as a test gives it: `threads` wanted, the rooms, 8 MiB stacks.
host::limits machine_of(int threads, std::uint64_t resident, std::uint64_t address_space,
                        std::uint64_t stack = 8 * mib) {
    host::limits machine;
    machine.threads = threads;
    machine.resident_room = resident;
    machine.address_room = address_space;
    machine.stack_bytes = stack;
    machine.usual_stack_bytes = 8 * mib;
    return machine;
}

const samples::input_size tiny_binary{1024 * 8, samples::form::binary};
const samples::input_size tiny_text{16, samples::form::text};
const samples::input_size large_binary{std::uint64_t{8} << 24, samples::form::binary};  // 2^24 records
const samples::input_size stream{std::nullopt, samples::form::text};

TEST(RunBudget, AStackTakesAddressSpaceAndNoResidentMemory) {
    const host::limits small_stacks = machine_of(8, 4 * gib, 4 * gib, 8 * mib);
    const host::limits large_stacks = machine_of(8, 4 * gib, 4 * gib, 256 * mib);
    for (const auto& input : {large_binary, stream}) {
        const auto small = samples::held_beside_buffer(small_stacks, 8, input, true);
        const auto large = samples::held_beside_buffer(large_stacks, 8, input, true);
        EXPECT_EQ(small.resident, large.resident);
        EXPECT_EQ(large.address_space - small.address_space, 7 * (256 - 8) * mib);
        EXPECT_GT(small.address_space, small.resident + 7 * 8 * mib);
    }
    // Only the run's own threads: one thread has no stack beside the main one.
    const auto one = samples::held_beside_buffer(large_stacks, 1, large_binary, false);
    EXPECT_LT(one.address_space, one.resident + 16 * mib);
    // The thread that moves data on the disk path has a small stack of its
    // own, whatever OpenMP's threads get.
    const auto moving = samples::held_beside_buffer(large_stacks, 1, large_binary, true);
    EXPECT_GE(moving.address_space - one.address_space, platform::background::stack_bytes);
    EXPECT_LT(moving.address_space - one.address_space, 2 * mib);
}

// Under a memory cgroup each CPU may hold a batch of pages charged ahead of
// use: the run leaves one free for each CPU its threads (and the thread that
// moves data on disk) can be on at once, and none where no cgroup limits it.
TEST(RunBudget, EachCpuTheThreadsRunOnLeavesItsChargedAheadBatchFree) {
    const std::uint64_t batch = host::charge_batch_pages * 4096;
    const struct {
        int threads, cpus;
        bool mover;
        std::uint64_t batches;
    } cases[] = {
        {1, 1, false, 1}, {1, 15, false, 1}, {1, 15, true, 2}, {16, 15, false, 15},
        {16, 64, true, 17}, {64, 2, true, 2}, {4, 0, false, 1},
    };
    for (const auto& input : {large_binary, stream}) {
        for (const auto& c : cases) {
            host::limits machine = machine_of(c.threads, 4 * gib, 4 * gib);
            machine.cpus = c.cpus;
            const auto none = samples::held_beside_buffer(machine, c.threads, input, c.mover);
            machine.charged_ahead_bytes = batch;
            const auto charged = samples::held_beside_buffer(machine, c.threads, input, c.mover);
            EXPECT_EQ(charged.resident - none.resident, c.batches * batch) << c.threads << " on " << c.cpus;
            EXPECT_EQ(charged.address_space, none.address_space) << c.threads << " on " << c.cpus;
        }
    }
    // A tight cgroup on many CPUs: the run takes the threads whose batches it can leave free.
    host::limits many = machine_of(16, 24 * mib, host::unlimited);
    many.cpus = 15;
    many.charged_ahead_bytes = batch;
    const host::limits run = samples::afforded(many, large_binary);
    ASSERT_GE(run.threads, 1);
    const auto held = samples::held_beside_buffer(many, run.threads, large_binary, true);
    EXPECT_EQ(run.memory, 24 * mib - held.resident);
    EXPECT_GE(held.resident, static_cast<std::uint64_t>(std::min(run.threads + 1, 15)) * batch);
}

TEST(RunBudget, TheRunsPiecesGrowWithTheThreadsAndTheTextForm) {
    const host::limits machine = machine_of(64, host::unlimited, host::unlimited);
    const samples::input_size text_file{std::uint64_t{64} << 20, samples::form::text};
    const samples::input_size binary_file{std::uint64_t{64} << 20, samples::form::binary};
    std::uint64_t before = 0;
    for (int threads : {1, 2, 4, 16, 64}) {
        const auto held = samples::held_beside_buffer(machine, threads, text_file, false);
        EXPECT_GE(held.resident, before) << threads;
        before = held.resident;
        // Text windows, batches of lines and a part's numbers beside the binary form's.
        EXPECT_GT(held.resident, samples::held_beside_buffer(machine, threads, binary_file, false).resident);
    }
}

// A text file shorter than the readers' windows of small pages touches no
// more of them than its own length: the rest of them is address space
// alone. Windows of huge pages (many threads) are resident whole.
TEST(RunBudget, ATextFileHoldsOnlyThePartOfItsWindowsItReads) {
    const std::size_t windows = samples::part_windows_area_bytes(1);
    const samples::input_size filling{windows, samples::form::text};
    const std::uint64_t numbers =
        sizeof(float) * (samples::most_numbers(windows) - samples::most_numbers(*tiny_text.bytes));
    const host::limits one = machine_of(1, host::unlimited, host::unlimited);
    const auto small = samples::held_beside_buffer(one, 1, tiny_text, false);
    const auto full = samples::held_beside_buffer(one, 1, filling, false);
    EXPECT_EQ(full.resident - small.resident, numbers + windows - platform::small_page_bytes);
    EXPECT_EQ(full.address_space - small.address_space, numbers);

    ASSERT_GT(samples::part_windows_area_bytes(64), platform::huge_page_bytes);
    const host::limits many = machine_of(64, host::unlimited, host::unlimited);
    const auto small_many = samples::held_beside_buffer(many, 64, tiny_text, false);
    const auto full_many = samples::held_beside_buffer(many, 64, filling, false);
    EXPECT_EQ(full_many.resident - small_many.resident, numbers);
}

// A small input is read, transformed and written by one thread: it pays for
// no other, and whatever the thread count, it gets what one thread leaves.
TEST(RunBudget, ASmallInputTakesOneThreadWhateverIsWanted) {
    for (const auto& input : {tiny_binary, tiny_text}) {
        const host::limits one = samples::afforded(machine_of(1, 32 * mib, 20 * mib), input);
        EXPECT_EQ(one.threads, 1);
        EXPECT_GE(one.memory, 1024u * 8);
        for (int wanted : {2, 4, 15, 64, 1000}) {
            const host::limits run = samples::afforded(machine_of(wanted, 32 * mib, 20 * mib), input);
            EXPECT_EQ(run.threads, 1) << wanted;
            EXPECT_EQ(run.memory, one.memory) << wanted;
        }
    }
    // Beside a stream nothing says how large it is: it keeps its threads.
    EXPECT_EQ(samples::afforded(machine_of(8, host::unlimited, host::unlimited), stream).threads, 8);
    EXPECT_EQ(samples::afforded(machine_of(8, host::unlimited, host::unlimited), large_binary).threads, 8);
}

// A team's thread needs fft::team_stack_bytes of stack: with less, as
// OMP_STACKSIZE=16K gives, the run's one thread does the work; the stack the
// platform gives by default (0) is ample.
TEST(RunBudget, StacksTooSmallForTheEngineLeaveOneThread) {
    const struct {
        std::uint64_t stack;
        int threads;
    } cases[] = {
        {16 * 1024, 1}, {fft::team_stack_bytes - 4096, 1}, {fft::team_stack_bytes, 8}, {8 * mib, 8}, {0, 8},
    };
    for (const auto& input : {large_binary, stream}) {
        for (const auto& c : cases) {
            const host::limits run = samples::afforded(machine_of(8, host::unlimited, host::unlimited, c.stack), input);
            EXPECT_EQ(run.threads, c.threads) << c.stack;
        }
    }
}

// Threads never push a run out of memory nor below its least budget on
// disk: the run takes fewer, down to one, and the least room under which a
// run gets a workable budget is the same for every thread count.
TEST(RunBudget, ARunThatCannotAffordItsThreadsTakesFewer) {
    const std::uint64_t in_memory = large_binary.bytes.value();
    const std::uint64_t on_disk = fft::least_budget_on_disk(in_memory / 8);
    for (std::uint64_t room = 8 * mib; room <= 512 * mib; room += 4 * mib) {
        const host::limits one = samples::afforded(machine_of(1, host::unlimited, room), large_binary);
        for (int wanted : {2, 4, 8, 16, 64}) {
            const host::limits run = samples::afforded(machine_of(wanted, host::unlimited, room), large_binary);
            ASSERT_GE(run.threads, 1);
            ASSERT_LE(run.threads, wanted);
            if (one.memory >= in_memory) {
                EXPECT_GE(run.memory, in_memory) << room / mib << " MiB, " << wanted;
            }
            if (one.memory >= on_disk) {
                EXPECT_GE(run.memory, on_disk) << room / mib << " MiB, " << wanted;
            }
            // One thread more would have left less than the run needs.
            if (run.threads < wanted) {
                const std::uint64_t needed = one.memory >= in_memory ? in_memory : on_disk;
                const auto more = samples::held_beside_buffer(machine_of(wanted, host::unlimited, room), run.threads + 1,
                                                              large_binary, one.memory < in_memory);
                EXPECT_LT(room - std::min(room, more.address_space), needed) << room / mib << " MiB, " << wanted;
            }
        }
    }
    // Where memory is plenty, every thread wanted.
    EXPECT_EQ(samples::afforded(machine_of(64, 64 * gib, host::unlimited), large_binary).threads, 64);
}

TEST(RunBudget, TheBufferGetsWhatTheTighterKindOfLimitLeaves) {
    const host::limits machine = machine_of(4, 300 * mib, 200 * mib);
    const host::limits run = samples::afforded(machine, large_binary);
    ASSERT_EQ(run.threads, 4);
    const auto held = samples::held_beside_buffer(machine, 4, large_binary, false);
    EXPECT_EQ(run.memory, std::min(300 * mib - held.resident, 200 * mib - held.address_space));
    // A budget a caller sets (as the in-process tests do) is kept where the machine has room.
    host::limits capped = machine_of(4, host::unlimited, host::unlimited);
    capped.memory = 3 * mib;
    EXPECT_EQ(samples::afforded(capped, large_binary).memory, 3 * mib);
    EXPECT_EQ(samples::afforded(host::limits{2}, large_binary).memory, host::unlimited);
    EXPECT_EQ(samples::afforded(host::limits{2}, large_binary).threads, 2);
    // No room at all: one thread and nothing for the buffer, which the run reports.
    const host::limits none = samples::afforded(machine_of(8, 0, 0), large_binary);
    EXPECT_EQ(none.threads, 1);
    EXPECT_EQ(none.memory, 0u);
}

// A file written into memory (tmpfs) takes resident memory and no address
// space: under an address-space cap (`ulimit -v`) it leaves the buffer all
// that cap leaves, while under a resident limit (a cgroup) it comes off the
// buffer; where both bind, the tighter of what each leaves.
TEST(RunBudget, AnOutputInMemoryComesOffResidentMemoryAlone) {
    const host::limits capped_machine = machine_of(4, 8 * gib, 200 * mib);
    const host::limits capped = samples::afforded(capped_machine, large_binary);
    ASSERT_EQ(capped.threads, 4);
    const auto held = samples::held_beside_buffer(capped_machine, 4, large_binary, false);
    EXPECT_EQ(capped.memory, 200 * mib - held.address_space);
    EXPECT_EQ(samples::memory_beside_output_in_memory(capped, 128 * mib), capped.memory);
    EXPECT_EQ(samples::memory_beside_output_in_memory(capped, 8 * gib - held.resident - 100 * mib), 100 * mib);
    EXPECT_EQ(samples::memory_beside_output_in_memory(capped, 8 * gib), 0u);

    const host::limits contained = samples::afforded(machine_of(4, 300 * mib, host::unlimited), large_binary);
    EXPECT_EQ(samples::memory_beside_output_in_memory(contained, 128 * mib), 300 * mib - held.resident - 128 * mib);

    const host::limits both = samples::afforded(machine_of(4, 300 * mib, 250 * mib), large_binary);
    EXPECT_EQ(samples::memory_beside_output_in_memory(both, 8 * mib), 250 * mib - held.address_space);
    EXPECT_EQ(samples::memory_beside_output_in_memory(both, 128 * mib), 300 * mib - held.resident - 128 * mib);

    // A budget a caller sets bounds resident memory too: the output comes off it.
    host::limits set = host::limits{2};
    set.memory = 3 * mib;
    EXPECT_EQ(samples::memory_beside_output_in_memory(samples::afforded(set, large_binary), mib), 2 * mib);
    EXPECT_EQ(samples::memory_beside_output_in_memory(samples::afforded(host::limits{2}, large_binary), gib),
              host::unlimited);
}

}  // namespace
