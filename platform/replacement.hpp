#pragma once
// What the safe replacement of an output file asks of each platform
// (replacement-posix.cpp, replacement-win32.cpp); platform/output.cpp
// decides with these, once for every platform, whether to replace or to
// write in place. Not for use outside platform/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file.hpp"

namespace platform::detail {

// The characters a directory name ends at, for temporary_name_for.
extern const char* const path_separators;

// An existing output file, as far as replacing it goes.
struct output_kind {
    bool regular = false;
    bool single_name = false;        // one link: a replacement reaches every name of it
    std::uint32_t permissions = 0;   // the bits a replacement keeps, where the system has them
};

// Why no temporary file was made beside an output.
enum class refusal {
    none,
    name_taken,     // a file of that name exists: another name may do
    unsupported,    // this file system makes no file without a name
    no_permission,  // the directory refuses a new file (or a name that long)
    other,          // no room, an I/O error, no descriptor left: the output cannot be opened
};

file_handle duplicate_standard_output();

// Opened for writing and not truncated; `missing` tells that no such file
// exists (as opposed to one that may not be opened).
file_handle open_existing_output(const std::string& path, bool& missing);

std::optional<output_kind> kind_of_output(const file_handle& file);
// The same for a path, which is not opened (a FIFO would wait for its
// reader); empty with `missing` when nothing is there.
std::optional<output_kind> kind_of_path(const std::string& path, bool& missing);

// The file a replacement of `path` takes the place of: where `path` is a
// symbolic link, the file it points to, so that the link stays. Empty when
// that cannot be told.
std::string replacement_target(const std::string& path);

// True when nothing at all has the name `path`, not even a dangling
// symbolic link, which is followed and written in place as it always was.
bool names_nothing(const std::string& path);

// A file in the directory of `target`, readable and writable, that has no
// name until name_nameless gives it one, so that nothing is left of it
// however the process ends; with the permission bits of `keep` where given.
// Empty, with the reason, when it cannot be made (`unsupported` where the
// file system or the system has no such files).
file_handle create_nameless(const std::string& target, const output_kind* keep, refusal& why);
// Gives a file from create_nameless the name `name`, which must not exist
// (`taken` tells that it did).
bool name_nameless(const file_handle& file, const std::string& name, bool& taken);
// A second descriptor of the same open file (empty when none can be had), so
// that the first can be closed, and a late write error it reports known,
// before the file is named.
file_handle second_handle(const file_handle& file);

// Creates `name`, readable and writable, which must not exist, with the
// permission bits of `keep` where given. Empty, with the reason, when it cannot.
file_handle create_exclusive(const std::string& name, const output_kind* keep, refusal& why);

bool truncate_file(const file_handle& file);
file_handle create_or_truncate(const std::string& path);

// Writes some of `size` bytes: how many, or empty on failure.
std::optional<std::size_t> write_some(const file_handle& file, const char* data, std::size_t size);

// The file's data reach the disk.
bool flush_to_disk(const file_handle& file);
// Starts writing bytes [offset, offset + size) back to the disk without
// waiting, where the system can, so that the final flush finds little left.
void start_write_back(const file_handle& file, std::uint64_t offset, std::uint64_t size);

// Puts `temporary` in the place of `target`, written through to the disk
// where the system does that in the same call.
bool rename_over(const std::string& temporary, const std::string& target);

// Makes a new name in the directory of `target` last through a power cut,
// where the system needs a call of its own for that. The name is in place
// when this is called, so a failure is not reported: the data are on disk
// already, only the name might point to the earlier file after a power cut.
void flush_directory_of(const std::string& target);

void remove_file(const std::string& name);

}  // namespace platform::detail
