#pragma once
// The budget of one run: how many threads it takes and how many bytes its
// sample buffer may have, derived from the room the machine leaves
// (host::limits) and the sizes of what the run holds beside the buffer, each
// stated beside its code. Resident memory and address space are counted
// apart: a thread's stack takes address space, not resident memory.
#include <cstdint>
#include <optional>
#include <string>

#include "host/limits.hpp"
#include "samples/form.hpp"

namespace samples {

// What the run knows of its input before reading it: its size, where it is a
// regular file, and its form.
struct input_size {
    std::optional<std::uint64_t> bytes;  // empty for a stream
    form f = form::binary;
};

// What a run holds beside its buffer with `threads` threads, of each kind;
// `mover` counts the thread that moves data while the others compute, on
// the disk path.
struct held_beside {
    std::uint64_t resident = 0;
    std::uint64_t address_space = 0;
};
held_beside held_beside_buffer(const host::limits& machine, int threads, const input_size& input, bool mover);

// The threads and the buffer's bytes for `input`, starting no thread: the
// most threads, down to one, that still leave the buffer what one thread
// would (the whole buffer in memory, or else at least the least budget on
// disk), and one alone for an input too small to share or where a thread's
// stack is smaller than fft::team_stack_bytes; the budget then what the
// rooms leave beside what the run holds. Pure.
host::limits afforded(const host::limits& machine, const input_size& input);

// What a run's buffer may have beside an output of `bytes` written into
// memory (a file on tmpfs), which takes resident memory as it is written but
// no address space: run.memory, or less where resident memory is the tighter.
std::uint64_t memory_beside_output_in_memory(const host::limits& run, std::uint64_t bytes);

// The budget of a run over `infile` in form f: afforded(), and no more threads
// than can really be started at the stack size OpenMP gives them.
host::limits budget_of_run(const host::limits& machine, const std::string& infile, form f);

}  // namespace samples
