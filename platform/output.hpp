#pragma once
// Writing one output file, which replaces an earlier one only when complete.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/file.hpp"

namespace platform {

// Buffered writing of one output file. Every write, the final flush and the
// close are checked; any failure throws "error writing file <path>".
//
// A regular file with a single name (or a new one) is written to a temporary
// file beside it, which replaces it only once everything is written and
// flushed to the disk, so that a failure, an interrupt or a power cut leaves
// the earlier file as it was; SIGINT, SIGTERM and SIGHUP remove the temporary
// file before the process ends. Standard output, devices, FIFOs, files with
// several names and files in a directory where no temporary file can be made
// are written in place.
class output_writer {
public:
    // Where the output may go: replaced through a temporary file wherever
    // one can be made, and otherwise written in place; or only replaced.
    enum class placement { replace_or_in_place, replace_only };

    // Throws "error opening file <path>" when the path cannot be written,
    // and with placement::replace_only also where it would be written in
    // place, leaving the file as it is: a writer opened early must not
    // empty a file before the run has its output.
    explicit output_writer(std::string path, placement where = placement::replace_or_in_place);
    output_writer(const output_writer&) = delete;
    output_writer& operator=(const output_writer&) = delete;
    // Removes the temporary file of an unfinished write.
    ~output_writer();

    // At least `count` free bytes at the returned pointer.
    char* room(std::size_t count) {
        if (buffer_.size() - used_ < count) flush();
        return buffer_.data() + used_;
    }
    // The bytes from room() up to `end` are now part of the file.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    // Appends `bytes` to the file: a large span goes straight from the caller's memory.
    void write(std::span<const std::byte> bytes);

    // Writes what is buffered, closes the file and puts it in place.
    void finish();

    // The temporary file that replaces the output at finish(), open for
    // reading and writing, so that it can serve as scratch storage of the
    // output's size; null when writing in place.
    const file_handle* temporary_file() const { return temporary_.empty() ? nullptr : &file_; }

private:
    void flush();
    void write_all(const char* data, std::size_t size);
    [[noreturn]] void fail();

    std::string path_;
    std::string temporary_;  // empty when writing in place
    std::string target_;     // the name the temporary file replaces
    file_handle file_;
    static constexpr std::size_t buffer_bytes = 256 * 1024;
    std::unique_ptr<char[]> memory_ = std::make_unique_for_overwrite<char[]>(buffer_bytes);
    std::span<char> buffer_{memory_.get(), buffer_bytes};
    std::size_t used_ = 0;
};

}  // namespace platform
