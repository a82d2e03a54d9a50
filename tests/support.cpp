#include "support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spektra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

temp_dir::~temp_dir() {
    std::error_code ignored;
    // Tests may leave read-only files or directories behind.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path, ignored);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string le_floats(std::span<const float> values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (const float v : values) {
        const auto bits = std::bit_cast<std::uint32_t>(v);
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xff);
    }
    return bytes;
}

std::vector<float> floats_from_le(const std::string& bytes) {
    std::vector<float> values;
    values.reserve(bytes.size() / 4);
    for (std::size_t k = 0; k + 4 <= bytes.size(); k += 4) {
        std::uint32_t bits = 0;
        for (int b = 3; b >= 0; --b) bits = (bits << 8) | static_cast<unsigned char>(bytes[k + static_cast<std::size_t>(b)]);
        values.push_back(std::bit_cast<float>(bits));
    }
    return values;
}

std::vector<double> numbers_in(const std::string& text) {
    std::vector<double> values;
    const char* p = text.c_str();
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
        values.push_back(v);
        p = end;
    }
    return values;
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, unsigned long long address_space_limit) {
    temp_dir capture;
    const auto out_path = capture / "stdout";
    const auto err_path = capture / "stderr";

    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 || ::dup2(in, 0) < 0 ||
            ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        if (address_space_limit != 0) {
#ifdef PROGRAMS_RUN_UNDER_EMULATOR
            // QEMU's user mode accepts an address-space limit from the process
            // it emulates but does not apply it, so a host program sets it
            // before the program's emulator starts.
            const std::string as = "--as=" + std::to_string(address_space_limit);
            std::vector<char*> limited{const_cast<char*>("prlimit"), const_cast<char*>(as.c_str()),
                                       const_cast<char*>("--")};
            limited.insert(limited.end(), argv.begin(), argv.end());
            ::execvp("prlimit", limited.data());
            ::_exit(127);
#else
            const rlimit limit{address_space_limit, address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
#endif
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
    }
    program_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::filesystem::path& out) {
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int output = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || output < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(null, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_program(int pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
    }
    return wait_status;
}

}  // namespace test_support
