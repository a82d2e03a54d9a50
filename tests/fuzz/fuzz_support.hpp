#pragma once
// Shared pieces of the fuzz targets: inputs as files in memory, and the
// checks that turn a broken promise into a crash libFuzzer reports.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "samples/complex_file.hpp"

namespace fuzz {

// The team the readers and writers are given: two, so that a thread count
// above one is what the checks see, as on the machines the programs run on.
inline constexpr int team = 2;

// Stops the run with a report; libFuzzer saves the input that got here.
[[noreturn]] inline void finding(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "FINDING: %s %s\n", what, detail.c_str());
    std::abort();
}

inline void check(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok) finding(what, detail);
}

// An anonymous in-memory file, reachable by path as /proc/self/fd/N, so the
// readers and writers run on their real file access without touching a disk.
class memory_file {
public:
    memory_file() : fd_(::memfd_create("fuzz", 0)) {
        check(fd_ >= 0, "memfd_create failed");
        path_ = "/proc/self/fd/" + std::to_string(fd_);
    }
    memory_file(const std::uint8_t* data, std::size_t size) : memory_file() {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            check(put > 0, "writing the input file failed");
            done += static_cast<std::size_t>(put);
        }
    }
    ~memory_file() { ::close(fd_); }
    memory_file(const memory_file&) = delete;
    memory_file& operator=(const memory_file&) = delete;

    const std::string& path() const { return path_; }

    std::string contents() const {
        std::string bytes;
        char chunk[65536];
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd_, chunk, sizeof chunk, at);
            check(got >= 0, "reading an output file back failed");
            if (got == 0) return bytes;
            bytes.append(chunk, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    int fd_;
    std::string path_;
};

// Whether `message` is "<prefix><line>\n" with a line number from 1 to max_line.
inline bool is_line_message(std::string_view message, std::string_view prefix, std::int64_t max_line) {
    if (!message.starts_with(prefix) || !message.ends_with('\n')) return false;
    const std::string_view digits = message.substr(prefix.size(), message.size() - prefix.size() - 1);
    if (digits.empty() || digits.size() > 18 || digits.front() == '0') return false;
    std::int64_t line = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        line = line * 10 + (c - '0');
    }
    return line <= max_line;
}

// The only ways counting a text file may fail: text that is not a number, or
// a number beyond the float range, on a line that exists in the input.
inline void check_text_count_error(std::string_view message, const std::string& path, const std::uint8_t* data,
                                   std::size_t size) {
    const std::int64_t lines = 1 + static_cast<std::int64_t>(std::count(data, data + size, '\n'));
    const std::string prefix = "error reading file " + path + ": ";
    const bool known = is_line_message(message, prefix + "not a number on line ", lines) ||
                       is_line_message(message, prefix + "number out of range on line ", lines);
    check(known, "unexpected counting error", std::string(message));
}

// The binary complex file at `path` loads back to exactly `records`, bit for bit.
inline void check_loads_back(const std::string& path, const std::vector<samples::complex_record>& records) {
    samples::counted_input counted = samples::count_records(path, samples::form::binary, fuzz::team);
    check(counted.items == static_cast<std::int64_t>(records.size()), "binary round trip changed the count", path);
    std::vector<samples::complex_record> again(records.size());
    samples::load_records(path, samples::form::binary, counted, again, fuzz::team);
    check(std::memcmp(again.data(), records.data(), records.size() * sizeof(samples::complex_record)) == 0,
          "binary round trip changed bits", path);
}

}  // namespace fuzz
