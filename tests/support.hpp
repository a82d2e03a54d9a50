#pragma once
// Test support: a scratch directory, whole-file helpers and a way to run a
// built program and capture what it prints.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// The team the in-process tests give the readers, the writers and the engine
// where the count is not what they test: two, so that the threaded paths run
// wherever the input is large enough, on any machine.
inline constexpr int team_size = 2;

// A fresh directory, removed with everything in it at the end of the test.
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
    std::filesystem::path path;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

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

// Running the built programs: on POSIX systems only (support-posix.cpp).
struct program_result {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` in directory `cwd`, standard input closed.
// A non-zero address_space_limit caps the child's address space in bytes.
program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, unsigned long long address_space_limit = 0);

// Starts `program` with `args` in `cwd`, standard input from /dev/null,
// standard output to the file `out` (created) or to /dev/null, standard
// error to /dev/null; returns its process id.
int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::filesystem::path& out = {});

// Waits for a started program and returns its raw wait status.
int wait_program(int pid);

}  // namespace test_support
