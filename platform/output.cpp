// The safe replacement of an output file, decided the same way on every
// platform from what each one gives (platform/replacement.hpp), and the
// output's buffering.
#include "platform/output.hpp"

#include <cstring>

#include "platform/error.hpp"
#include "platform/removal.hpp"
#include "platform/replacement.hpp"

namespace platform {

namespace {
// Creates a temporary file beside `target` with the permission bits of
// `keep` (none given: those a new file gets), registered for removal on a
// signal. Empty when none can be made; the caller then writes in place.
file_handle create_temporary(const std::string& target, std::string& name, const detail::output_kind* keep) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = detail::temporary_name_for(target, detail::path_separators);
        if (!remove_on_signal(name)) break;
        bool taken = false;
        file_handle file = detail::create_exclusive(name, keep, taken);
        if (file) return file;
        forget_removal();
        if (!taken) break;
    }
    name.clear();
    return {};
}
}  // namespace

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
    if (existing) {
        const auto kind = detail::kind_of_output(existing);
        if (!kind) throw cannot_open();
        if (kind->regular && kind->single_name) {
            target_ = detail::replacement_target(path_);
            if (!target_.empty()) file_ = create_temporary(target_, temporary_, &*kind);
        }
        if (!file_) {
            if (!in_place) throw cannot_open();
            if (kind->regular && !detail::truncate_file(existing)) throw cannot_open();
            file_ = std::move(existing);
        }
        // Otherwise `existing` closes here: on Windows an open handle would
        // stop the replacement.
        return;
    }
    if (!missing) throw cannot_open();
    if (detail::names_nothing(path_)) {
        target_ = path_;
        file_ = create_temporary(target_, temporary_, nullptr);
    }
    if (!file_ && in_place) file_ = detail::create_or_truncate(path_);
    if (!file_) throw cannot_open();
}

output_writer::~output_writer() {
    if (temporary_.empty()) return;
    file_.close();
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
        const auto put = detail::write_some(file_, data + done, size - done);
        if (!put || *put == 0) fail();
        done += *put;
    }
}

void output_writer::finish() {
    flush();
    // The data reach the disk before the new name does, so that after a power
    // cut the name holds the earlier file or the whole new one, never an empty
    // or partly written file: file systems need not keep that order themselves.
    if (!temporary_.empty() && !detail::flush_to_disk(file_)) fail();
    if (!file_.close()) fail();
    if (temporary_.empty()) return;
    if (!detail::replace_file(temporary_, target_)) fail();
    // In place: nothing is left for the destructor or a signal to remove.
    temporary_.clear();
    forget_removal();
}

}  // namespace platform
