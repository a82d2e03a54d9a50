#pragma once
// Writing one output file, which replaces an earlier one only when complete.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/file.hpp"

namespace platform {

// How an output is written, which every caller asks output_writer::way_for.
enum class output_way {
    // Through a temporary file beside it, which takes its place only when
    // complete: until then the file is as it was, even when it is the input.
    replaced,
    // In place: standard output, a device, a FIFO, a file of several names,
    // a file in a directory that refuses a new file for lack of permission.
    in_place,
    // In place, and the output is the input itself (by any of its names, or
    // as standard output): the input must be read whole before the output is
    // opened.
    in_place_over_input,
};

// Buffered writing of one output file. Every write, the final flush and the
// close are checked; any failure throws "error writing file <path>".
//
// A regular file with a single name (or a new one) is written to a temporary
// file beside it, which replaces it only once everything is written and
// flushed to the disk, so that a failure, an interrupt or a power cut leaves
// the earlier file as it was; SIGINT, SIGTERM and SIGHUP remove the temporary
// file before the process ends. Standard output, devices, FIFOs, files with
// several names and files in a directory that refuses a new file for lack
// of permission are written in place. No room beside the output for a
// temporary file is a failure to open it, leaving the earlier file as it
// was. On Linux the temporary file has no name until its data are on the
// disk, so that nothing is left of it however the process ends.
class output_writer {
public:
    // The bytes it holds before it writes them.
    static constexpr std::size_t buffer_bytes = 256 * 1024;

    // How an output_writer opened now would write `path`, for a run that
    // reads `input` ("-" for standard input, either may be "-").
    static output_way way_for(const std::string& path, const std::string& input);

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
    const file_handle* temporary_file() const { return replacing_ ? &file_ : nullptr; }

private:
    void flush();
    void put_in_place();
    void write_all(const char* data, std::size_t size);
    [[noreturn]] void fail();

    std::string path_;
    bool replacing_ = false;  // through a temporary file, which replaces target_
    bool nameless_ = false;   // the temporary file has no name yet
    bool new_file_ = false;   // nothing had the name target_ when opened
    std::string temporary_;   // the temporary file's name, once it has one
    std::string target_;      // the name the temporary file replaces
    file_handle file_;
    std::unique_ptr<char[]> memory_ = std::make_unique_for_overwrite<char[]>(buffer_bytes);
    std::span<char> buffer_{memory_.get(), buffer_bytes};
    std::size_t used_ = 0;
    // Bytes written, and those of them whose write-back has been started, in
    // steps of write_back_bytes.
    static constexpr std::size_t write_back_bytes = std::size_t{8} << 20;
    std::uint64_t written_ = 0;
    std::uint64_t written_back_ = 0;
};

}  // namespace platform
