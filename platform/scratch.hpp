#pragma once
// Scratch storage on disk for a buffer that memory cannot hold: a file read
// and written at positions, of a size fixed when it is made. Either the
// temporary file of an output that is replaced when complete (which then has
// the output's size already), or a file of its own in $TMPDIR (/tmp where
// unset; the system's temporary folder on Windows) that nothing can leave
// behind: unlinked as soon as it is open on POSIX, deleted on close by the
// system on Windows, even when the process is killed.
//
// No room or no permission for it throws std::bad_alloc, which the programs
// report as their allocation message; any other failure to read or write it
// throws "error reading file <name>" or "error writing file <name>", `name`
// being the output it is made for.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/file.hpp"
#include "platform/output.hpp"

namespace platform {

class scratch {
public:
    // A file of `bytes` in the temporary directory.
    static scratch in_temporary_directory(std::uint64_t bytes, std::string name);
    // The temporary file of `out`, grown to `bytes`; empty where `out`
    // writes in place, or where its temporary file cannot be read back.
    static std::optional<scratch> of_output(output_writer& out, std::uint64_t bytes, std::string name);

    scratch(scratch&&) = default;
    scratch& operator=(scratch&&) = default;

    void read(std::uint64_t offset, std::span<std::byte> into) const;
    void write(std::uint64_t offset, std::span<const std::byte> bytes) const;

private:
    scratch(const file_handle* borrowed, file_handle own, std::string name)
        : own_(std::move(own)), borrowed_(borrowed), name_(std::move(name)) {}
    const file_handle& file() const { return borrowed_ != nullptr ? *borrowed_ : own_; }

    file_handle own_;
    const file_handle* borrowed_;  // the output's temporary file, or null
    std::string name_;
};

namespace detail {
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
