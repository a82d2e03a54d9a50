#pragma once
// Test support: scratch directories and their listings, whole files, random
// samples and their forms, the programs' runs in this process, and the built
// programs run directly, under /bin/sh or fed by a FIFO. What differs per
// platform is in support-posix.cpp and support-win32.cpp.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/limits.hpp"
#include "platform/channel.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PROGRAMS_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PROGRAMS_UNDER_SANITIZER 1
#endif
#endif

namespace test_support {

// The team the in-process tests give the readers, the writers and the engine
// where the count is not what they test: two, so that the threaded paths run
// wherever the input is large enough, on any machine.
inline constexpr int team_size = 2;

// A fresh directory, removed with everything in it at the end of the test.
struct temp_dir {
    // In the temporary directory, or in `within`.
    temp_dir() : temp_dir(std::filesystem::temp_directory_path()) {}
    explicit temp_dir(const std::filesystem::path& within);
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;
};

// The names in a directory, so that a test sees what a run left beside its files.
std::set<std::string> entries(const std::filesystem::path& dir);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// `count` floats drawn evenly from [-1, 1) by std::mt19937 from `seed`: the
// same values for the same seed on every machine and in every test.
std::vector<float> random_floats(std::size_t count, unsigned seed);

// The text form of `values`, each with six decimals, `per_line` numbers to a
// line: a blank after each number but the line's last, a line break after
// that one.
std::string text_of(std::span<const float> values, std::size_t per_line);

// The binary form's bytes: each float as 4 little-endian bytes whatever the
// host, built and taken apart by shifts, without the code under test.
std::string le_floats(std::span<const float> values);
std::vector<float> floats_from_le(const std::string& bytes);

// The decimal numbers in a text, read with strtod.
std::vector<double> numbers_in(const std::string& text);

// Windows has no device like /dev/full, whose every write fails for lack of space.
#if defined(_WIN32)
inline constexpr bool has_full_device = false;
#else
inline constexpr bool has_full_device = true;
#endif

// A program's run (spektra::run, pairup::run) called in this process as the
// program's entry calls it: what it printed, the failure's message last, as
// the entry prints it (`no_memory` for memory that ran out).
using run_function = void (*)(std::span<const std::string> args, platform::channel& out, const host::limits& limits);
struct in_process_result {
    std::string printed;
    bool failed = false;
};
in_process_result run_in_process(run_function run, std::span<const std::string> args, const host::limits& limits,
                                 const char* no_memory);

// Why an address-space cap of tens of MiB cannot be put on the built programs
// here, or null where it can. The sanitizers' shadow memory needs more; and
// QEMU's user mode applies no limit the program sets, so the cap is put on
// the emulator, whose own code buffer (128 MiB) is larger than the cap.
#if defined(PROGRAMS_UNDER_SANITIZER)
inline constexpr const char* small_cap_cannot_hold =
    "the sanitizer's shadow memory takes more address space than the cap allows";
#elif defined(PROGRAMS_RUN_UNDER_EMULATOR)
inline constexpr const char* small_cap_cannot_hold =
    "the emulator's own code buffer takes more address space than the cap allows";
#else
inline constexpr const char* small_cap_cannot_hold = nullptr;
#endif

// Running the built programs: on POSIX systems only (support-posix.cpp); on
// Windows tests/windows_test.sh runs them under Wine.
struct program_result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` in directory `cwd`, standard input closed.
// A non-zero address_space_limit caps the child's address space in bytes.
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, unsigned long long address_space_limit = 0);

// Runs `script` with /bin/sh in `cwd`, as run_program runs a program; the
// script calls the program as "$0".
program_result shell(const std::string& script, const std::string& program, const std::filesystem::path& cwd);

// Starts `program` with `args` in `cwd`, standard input from /dev/null,
// standard output to the file `out` (created) or to /dev/null, standard
// error to /dev/null; returns its process id.
int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::filesystem::path& out = {});

// Starts `script` with /bin/sh as start_program starts a program; the script
// calls the program as "$0".
int start_shell(const std::string& script, const std::string& program, const std::filesystem::path& cwd,
                const std::filesystem::path& out = {});

// Waits for a started program and returns its raw wait status.
int wait_program(int pid);

// True when process `pid` holds a temporary file of an output in `dir` open:
// one that has no name yet (Linux's O_TMPFILE) or a hidden one of its own.
// A temporary file may have no name, so the directory's listing cannot tell.
bool holds_temporary_in(int pid, const std::filesystem::path& dir);
// The bytes written so far to that temporary file, or -1 while there is none.
long long temporary_bytes_in(int pid, const std::filesystem::path& dir);

#if !defined(_WIN32)
// A FIFO made at `path` (any file there replaced), which a thread of the test
// writes `bytes` into once a reader opens it. At the end of the scope the
// writer is stopped, whether its reader read all, some or none of the bytes.
class fifo_writer {
public:
    fifo_writer(const std::filesystem::path& path, std::string bytes);
    ~fifo_writer();
    fifo_writer(const fifo_writer&) = delete;
    fifo_writer& operator=(const fifo_writer&) = delete;

private:
    std::string path_;
    std::string bytes_;
    std::atomic<bool> done_{false};
    std::thread writer_;
};
#endif

}  // namespace test_support
