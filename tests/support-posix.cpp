// Test support on POSIX systems: scratch directories by mkdtemp, and the
// built programs run by fork and exec.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support.hpp"

namespace test_support {

temp_dir::temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spektra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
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
