#include "samples/budget.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "fft/disk_plan.hpp"
#include "fft/fft.hpp"
#include "host/machine.hpp"
#include "platform/background.hpp"
#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "platform/output.hpp"
#include "samples/input.hpp"
#include "samples/text_reader.hpp"
#include "samples/text_source.hpp"
#include "samples/text_writer.hpp"

namespace samples {

namespace {

using std::uint64_t;

// What the C++ and OpenMP runtimes and the allocator take as the run goes:
// their tables, the heap's own, the lines of messages.
constexpr uint64_t runtime_bytes = uint64_t{1} << 20;
// A thread beside its stack: its guard page, descriptor and thread-local
// data, the pages of its stack it touches, OpenMP's state for it.
constexpr uint64_t thread_bytes = 128 * 1024;
constexpr std::size_t max_line = max_record_line;
// A large buffer (a sample buffer, a group) is aligned to a huge page: its
// mapping takes one more of address space; two are held at once.
constexpr uint64_t aligned_buffers = fft::groups_held;

uint64_t work_area(std::size_t bytes) { return platform::work_area_bytes(bytes); }

// Whether an input's size alone says that one thread does all its work: a
// binary one below the transform's shared size, a text one of one part and
// fewer lines than the writer shares.
bool one_thread_does(const input_size& input) {
    if (!input.bytes) return false;
    const uint64_t bytes = *input.bytes;
    if (input.f == form::binary) return bytes / 8 < fft::least_shared_records;
    return bytes < static_cast<uint64_t>(least_shared_text_bytes) && most_numbers(bytes) < least_shared_lines(max_line);
}

// The records of the input, at most: a text number takes two bytes or more.
uint64_t most_records(const input_size& input) {
    if (!input.bytes) return 0;
    return input.f == form::binary ? *input.bytes / 8 : (most_numbers(*input.bytes) + 1) / 2;
}

uint64_t less(uint64_t room, uint64_t taken) {
    if (room == host::unlimited) return room;
    return room > taken ? room - taken : 0;
}

// The buffer's room with `threads` threads under each kind of limit; a
// budget the caller set caps both.
struct rooms {
    uint64_t resident;
    uint64_t address_space;
    uint64_t buffer() const { return std::min(resident, address_space); }
};
rooms rooms_of(const host::limits& machine, int threads, const input_size& input, bool mover) {
    const held_beside held = held_beside_buffer(machine, threads, input, mover);
    return {std::min(machine.memory, less(machine.resident_room, held.resident)),
            std::min(machine.memory, less(machine.address_room, held.address_space))};
}

// The buffer's room with `threads` threads: the least the two kinds of limit leave.
uint64_t buffer_room(const host::limits& machine, int threads, const input_size& input, bool mover) {
    return rooms_of(machine, threads, input, mover).buffer();
}

}  // namespace

held_beside held_beside_buffer(const host::limits& machine, int threads, const input_size& input, bool mover) {
    const int team = std::max(1, threads);
    uint64_t reading = 0;
    uint64_t untouched = 0;  // of the reading's memory: address space alone
    if (input.f == form::text) {
        // A regular file's parts through the threads' windows, and on disk a
        // part's numbers beside the stretch they go into; a stream (or a file
        // that changed) through a source's windows.
        const uint64_t part = std::min<uint64_t>(input.bytes.value_or(0), most_part_bytes);
        const std::size_t area = part_windows_area_bytes(static_cast<std::size_t>(team));
        const uint64_t windows = work_area(area);
        // Windows of small pages hold only what is read into them: a file
        // shorter than a window touches no more of each than its own length.
        const uint64_t touched =
            input.bytes && platform::work_area_takes_small_pages(area)
                ? std::min(windows, static_cast<uint64_t>(team) * work_area(std::min(*input.bytes, windows)))
                : windows;
        untouched = windows - touched;
        reading = touched + sizeof(float) * most_numbers(part) + work_area(stream_source_bytes(team));
    }
    // A stream keeps one block of what it holds in memory, even beside the disk.
    if (!input.bytes) reading += held_block_bytes;
    const uint64_t writing = (input.f == form::text && team > 1 ? work_area(line_batches_bytes(team, max_line)) : 0) +
                             platform::output_writer::buffer_bytes;
    const uint64_t others = static_cast<uint64_t>(team - 1);
    held_beside held;
    held.resident = runtime_bytes + fft::most_table_bytes + reading + writing + (others + (mover ? 1 : 0)) * thread_bytes;
    // A work area is mapped a huge page larger for a moment; each thread's
    // stack is reserved whole.
    held.address_space = held.resident + untouched + platform::huge_page_bytes * (1 + aligned_buffers) +
                         others * machine.stack_bytes + (mover ? platform::background::stack_bytes : 0);
    // Each CPU the threads run on may hold memory charged ahead of use. A
    // fault that finds the cgroup's limit reached asks the other CPUs to give
    // theirs back but does not wait for them, and the kernel may kill the run
    // before they have: the room leaves every CPU's batch free.
    const auto charging = std::min<uint64_t>(static_cast<uint64_t>(team) + (mover ? 1 : 0),
                                             static_cast<uint64_t>(std::max(1, machine.cpus)));
    held.resident += charging * machine.charged_ahead_bytes;
    return held;
}

namespace {

// Whether the whole buffer and its table fit, where the input's size is known.
bool fits_one(const host::limits& machine, const input_size& input) {
    return input.bytes && buffer_room(machine, 1, input, false) >= most_records(input) * 8;
}

}  // namespace

host::limits afforded(const host::limits& machine, const input_size& input) {
    const uint64_t records = most_records(input);
    const uint64_t in_memory = records * 8;
    const bool fits_one = samples::fits_one(machine, input);
    // In memory the run needs no thread to move data; on disk it needs at
    // least its least budget.
    const bool mover = !fits_one;
    const uint64_t needed = fits_one ? in_memory : fft::least_budget_on_disk(std::bit_ceil(std::max<uint64_t>(records, 1)));
    // Stacks too small for the engine's team (OMP_STACKSIZE=32K): its
    // threads would overflow them, so the main thread, whose stack grows,
    // does the work alone. 0 is the platform's default stack, ample.
    const bool stacks_hold = machine.stack_bytes == 0 || machine.stack_bytes >= fft::team_stack_bytes;
    int threads = one_thread_does(input) || !stacks_hold ? 1 : std::max(1, machine.threads);
    while (threads > 1 && buffer_room(machine, threads, input, mover) < needed) --threads;
    host::limits run = machine;
    run.threads = threads;
    const rooms left = rooms_of(machine, threads, input, mover);
    run.memory = left.buffer();
    run.resident_memory = left.resident;
    return run;
}

uint64_t memory_beside_output_in_memory(const host::limits& run, uint64_t bytes) {
    return std::min(run.memory, less(run.resident_memory, bytes));
}

host::limits budget_of_run(const host::limits& machine, const std::string& infile, form f) {
    input_size input{std::nullopt, f};
    if (infile != "-") {  // standard input
        const std::string_view name(infile);
        const std::filesystem::path path(std::u8string(name.begin(), name.end()));
        // One look at the file: a size only for a regular file.
        std::error_code failed;
        const auto bytes = std::filesystem::file_size(path, failed);
        if (!failed) input.bytes = bytes;
    }
    host::limits run = afforded(machine, input);
    if (run.threads > 1) {
        // OpenMP ends the process when a thread fails to start: it is asked
        // for no more than could be started just now. On disk the background's
        // thread runs beside the team and takes a place of its own under a
        // process limit: without it, each of its pieces would wait on failed
        // starts, or hold the place a team thread is started into.
        const int mover = fits_one(machine, input) ? 0 : 1;
        host::limits started = machine;
        started.threads =
            std::max(1, 1 + host::startable_threads(run.threads - 1 + mover, machine.stack_bytes) - mover);
        if (started.threads < run.threads) run = afforded(started, input);
    }
    return run;
}

}  // namespace samples
