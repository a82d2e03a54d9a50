// The safe replacement of an output file, decided the same way on every
// platform from what each one gives (platform/replacement.hpp), and the
// output's buffering.
#include "platform/output.hpp"

#include <algorithm>
#include <cstring>

#include "platform/error.hpp"
#include "platform/removal.hpp"
#include "platform/replacement.hpp"

namespace platform {

namespace {

using detail::output_kind;
using detail::refusal;

// The one rule of what is written in place: what must keep its identity.
// A device, a FIFO or a file of several names is the file its readers know;
// a directory that refuses a new file for lack of permission still lets
// the file be written. Anything else that stops a temporary file (no room,
// no inode, an I/O error) stops the output: writing it in place could lose
// the earlier file half way.
bool keeps_identity(const output_kind& kind) { return !kind.regular || !kind.single_name; }
bool in_place_when(refusal why) { return why == refusal::no_permission; }

// A temporary file for `target` with the permission bits of `keep` (none
// given: those a new file gets): without a name where the system can, else
// a new name beside it, registered for removal on a signal. Empty, with the
// reason, when none can be made.
file_handle create_temporary(const std::string& target, const output_kind* keep, std::string& name, bool& nameless,
                             refusal& why) {
    name.clear();
    file_handle file = detail::create_nameless(target, keep, why);
    nameless = static_cast<bool>(file);
    if (file || why != refusal::unsupported) return file;
    why = refusal::other;
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = detail::temporary_name_for(target, detail::path_separators);
        if (!remove_on_signal(name)) {
            why = refusal::no_permission;
            break;
        }
        file = detail::create_exclusive(name, keep, why);
        if (file) return file;
        forget_removal();
        if (why != refusal::name_taken) break;
        why = refusal::other;
    }
    name.clear();
    return {};
}

// The file a replacement of `path` takes the place of, empty where it is
// written in place; `keep` set where it replaces an existing file.
struct replacement {
    std::string target;
    std::optional<output_kind> keep;
};

std::optional<replacement> replacement_of(const std::string& path, const std::optional<output_kind>& existing) {
    if (existing) {
        if (keeps_identity(*existing)) return std::nullopt;
        std::string target = detail::replacement_target(path);
        if (target.empty()) return std::nullopt;
        return replacement{std::move(target), existing};
    }
    // A dangling symbolic link is followed and written in place, as it always was.
    if (!detail::names_nothing(path)) return std::nullopt;
    return replacement{path, std::nullopt};
}

}  // namespace

output_way output_writer::way_for(const std::string& path, const std::string& input) {
    const output_way in_place =
        output_reaches_input(path, input) ? output_way::in_place_over_input : output_way::in_place;
    if (is_standard_output(path)) return in_place;
    bool missing = false;
    const auto kind = detail::kind_of_path(path, missing);
    if (!kind && !missing) return in_place;
    const auto replace = replacement_of(path, kind);
    if (!replace) return in_place;
    // Whether the directory takes a temporary file, asked as the writer asks.
    std::string name;
    bool nameless = false;
    refusal why = refusal::none;
    file_handle probe = create_temporary(replace->target, replace->keep ? &*replace->keep : nullptr, name, nameless, why);
    if (!name.empty()) {
        probe.close();
        detail::remove_file(name);
        forget_removal();
    }
    return !probe && in_place_when(why) ? in_place : output_way::replaced;
}

output_writer::output_writer(std::string path, placement where) : path_(std::move(path)) {
    const auto cannot_open = [&] { return error("error opening file " + path_ + "\n"); };
    const bool in_place = where == placement::replace_or_in_place;
    if (is_standard_output(path_)) {
        if (!in_place) throw cannot_open();
        file_ = detail::duplicate_standard_output();
        if (!file_) throw cannot_open();
        return;
    }
    // Opened without truncating: whether the file may be written is decided
    // here, as for writing in place, before any temporary file is made.
    bool missing = false;
    file_handle existing = detail::open_existing_output(path_, missing);
    if (!existing && !missing) throw cannot_open();
    std::optional<output_kind> kind;
    if (existing) {
        kind = detail::kind_of_output(existing);
        if (!kind) throw cannot_open();
    }
    if (const auto replace = replacement_of(path_, kind)) {
        refusal why = refusal::none;
        file_ = create_temporary(replace->target, kind ? &*kind : nullptr, temporary_, nameless_, why);
        if (!file_ && !in_place_when(why)) throw cannot_open();
        if (file_) {
            replacing_ = true;
            new_file_ = !kind;
            target_ = replace->target;
            // Otherwise `existing` closes here: on Windows an open handle
            // would stop the replacement.
            return;
        }
    }
    if (!in_place) throw cannot_open();
    if (existing) {
        if (kind->regular && !detail::truncate_file(existing)) throw cannot_open();
        file_ = std::move(existing);
        return;
    }
    file_ = detail::create_or_truncate(path_);
    if (!file_) throw cannot_open();
}

output_writer::~output_writer() {
    if (!replacing_) return;
    file_.close();
    if (temporary_.empty()) return;
    detail::remove_file(temporary_);
    forget_removal();
}

void output_writer::fail() { throw error("error writing file " + path_ + "\n"); }

void output_writer::flush() {
    write_all(buffer_.data(), used_);
    used_ = 0;
}

void output_writer::write(std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    if (bytes.size() <= buffer_.size() - used_) {
        std::memcpy(buffer_.data() + used_, data, bytes.size());
        used_ += bytes.size();
        return;
    }
    flush();
    write_all(data, bytes.size());
}

void output_writer::write_all(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = replacing_ ? std::min(size - done, write_back_bytes) : size - done;
        const auto put = detail::write_some(file_, data + done, piece);
        if (!put || *put == 0) fail();
        done += *put;
        written_ += *put;
        // A replaced file is flushed before it takes its name: its write-back
        // starts as it is written, so that the flush finds little left.
        if (replacing_ && written_ - written_back_ >= write_back_bytes) {
            detail::start_write_back(file_, written_back_, written_ - written_back_);
            written_back_ = written_;
        }
    }
}

void output_writer::finish() {
    flush();
    if (!replacing_) {
        if (!file_.close()) fail();
        return;
    }
    // The data reach the disk before the new name does, so that after a power
    // cut the name holds the earlier file or the whole new one, never an empty
    // or partly written file: file systems need not keep that order themselves.
    if (!detail::flush_to_disk(file_)) fail();
    put_in_place();
}

// From the first name the file gets to the rename, a signal waits, so that
// it either comes before (the temporary name goes, the earlier file stays)
// or after, when the run has completed. Failures leave the earlier file.
void output_writer::put_in_place() {
    held_signals held;
    // A kill, which nothing holds, between the temporary name and the rename
    // leaves that name behind: the file is closed before it is named, through
    // a second descriptor where there is one, so that only the two calls are
    // left between them.
    file_handle second;
    if (nameless_) {
        bool taken = true;
        // A new output takes its name at once, with no temporary name at all.
        if (new_file_ && detail::name_nameless(file_, target_, taken)) {
            replacing_ = false;
            // The file is in place with its data on disk: a failed close
            // cannot take that back.
            file_.close();
            held.complete();
            detail::flush_directory_of(target_);
            return;
        }
        second = detail::second_handle(file_);
        if (second && !file_.close()) fail();
        const file_handle& naming = second ? second : file_;
        for (int attempt = 0; taken && attempt < 16; ++attempt) {
            const std::string name = detail::temporary_name_for(target_, detail::path_separators);
            if (!remove_on_signal(name)) fail();
            if (detail::name_nameless(naming, name, taken)) {
                temporary_ = name;
                break;
            }
            forget_removal();
        }
        if (temporary_.empty()) fail();
        nameless_ = false;
    }
    if (!file_.close()) fail();
    if (!detail::rename_over(temporary_, target_)) fail();
    // In place: nothing is left for the destructor or a signal to remove.
    temporary_.clear();
    replacing_ = false;
    forget_removal();
    held.complete();
    detail::flush_directory_of(target_);
}

}  // namespace platform
