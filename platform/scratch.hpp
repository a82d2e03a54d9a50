#pragma once
// Scratch storage on disk for a buffer that memory cannot hold: a file read
// and written at positions, of a size fixed when it is made. Either the
// temporary file of an output that is replaced when complete (which then has
// the output's size already), or a file of its own that nothing can leave
// behind (unlinked as soon as it is open on POSIX, deleted on close by the
// system on Windows, even when the process is killed): in $TMPDIR (/tmp
// where unset; the system's temporary folder on Windows), or else in the
// output's directory.
//
// A file system held in memory (tmpfs, ramfs) is memory, not disk: its pages
// are charged as the process's own would be, so scratch goes there only as
// far as the budget has room for it, and elsewhere otherwise.
//
// No room or no permission for it throws std::bad_alloc, which the programs
// report as their allocation message; any other failure to read or write it
// throws "error reading file <name>" or "error writing file <name>", `name`
// being the output it is made for. Scratch that holds an input read once is
// named after the input, which was not written: any failure to write it is
// the input that cannot be held (std::bad_alloc), and a failure to read it
// back, one of reading the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/file.hpp"
#include "platform/output.hpp"

namespace platform {

class scratch {
public:
    // What the scratch holds, for its messages.
    enum class holding { output, input };

    // A file of `bytes` in the temporary directory, or else in the directory
    // of `beside` (empty: nowhere else): the first with room for it, a file
    // system held in memory having room for `memory` bytes at most.
    static scratch somewhere(std::uint64_t bytes, std::uint64_t memory, const std::string& beside, std::string name,
                             holding what = holding::output);
    // The temporary file of `out`, grown to `bytes`; empty where `out`
    // writes in place, where its temporary file cannot be read back, or
    // where it is held in memory and `bytes` is more than `memory`.
    static std::optional<scratch> of_output(output_writer& out, std::uint64_t bytes, std::uint64_t memory,
                                            std::string name);

    scratch(scratch&&) = default;
    scratch& operator=(scratch&&) = default;

    void read(std::uint64_t offset, std::span<std::byte> into) const;
    void write(std::uint64_t offset, std::span<const std::byte> bytes) const;

    // Starts writing bytes [offset, offset + size) back to the disk without
    // waiting, where the system can: bytes that will not change again.
    void start_write_back(std::uint64_t offset, std::uint64_t size) const;

    // True where its file system is held in memory: what it holds is memory.
    bool in_memory() const { return in_memory_; }

private:
    scratch(const file_handle* borrowed, file_handle own, std::string name, bool in_memory,
            holding what = holding::output)
        : own_(std::move(own)), borrowed_(borrowed), name_(std::move(name)), in_memory_(in_memory), what_(what) {}
    const file_handle& file() const { return borrowed_ != nullptr ? *borrowed_ : own_; }

    file_handle own_;
    const file_handle* borrowed_;  // the output's temporary file, or null
    std::string name_;
    bool in_memory_;
    holding what_;
};

// The temporary file of an output that is replaced when complete, where it
// is held in memory (tmpfs), grown to the whole buffer of a run and mapped:
// the run works in the output's own pages, and nothing is copied into them
// at the end. Every block of the file is reserved when it is made, because
// a touch of a shared mapping that finds no room ends the process with
// SIGBUS, where the reservation reports it.
class mapped_output {
public:
    // Empty where `out` writes in place, its temporary file is not held in
    // memory, or the system cannot reserve `bytes` for it and map them (the
    // file is then empty again). Two threads enter the pages where `threads`
    // allows.
    static std::optional<mapped_output> of(output_writer& out, std::uint64_t bytes, int threads);

    mapped_output(mapped_output&& other) noexcept
        : bytes_(std::exchange(other.bytes_, std::span<std::byte>())) {}
    mapped_output& operator=(mapped_output&&) = delete;
    ~mapped_output();

    std::span<std::byte> bytes() const { return bytes_; }

private:
    explicit mapped_output(std::span<std::byte> bytes) : bytes_(bytes) {}
    std::span<std::byte> bytes_;
};

// True where `path`, a regular file or the directory a new file of that
// name would be made in, is on a file system held in memory (tmpfs, ramfs):
// a file written there takes memory as it grows. A device takes none.
bool in_memory_file_system(const std::string& path);

namespace detail {
// A new file that nothing can leave behind, in the temporary directory
// (`dir` empty) or in `dir`; not open where it cannot be made.
file_handle nameless_file(const std::string& dir);
// The directory a path names its file in, with its last separator.
std::string directory_of(const std::string& path);
// True for a file on a file system held in memory.
bool held_in_memory(const file_handle& file);
// Gives an open scratch file its size, its blocks taken now where the file
// system can; false when there is no room for it.
bool reserve_scratch(const file_handle& file, std::uint64_t bytes);
// Writes all of `bytes` at `offset`: 0 when done, else the system's error
// number.
int write_at(const file_handle& file, std::uint64_t offset, std::span<const std::byte> bytes);
// True for an error number that says the disk or a quota is full.
bool is_no_room(int error);
}  // namespace detail

}  // namespace platform
