// Test support on POSIX systems: scratch directories by mkdtemp, the built
// programs run by fork and exec, and FIFOs.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "support.hpp"

namespace test_support {

// mkdtemp overwrites the six X's in place and creates the directory, so `pattern` must be
// writable, and `path` is taken from it only after the call.
temp_dir::temp_dir(const std::filesystem::path& within) {
    std::string pattern = (within / "spektra-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

program_result run_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, unsigned long long address_space_limit) {
    // Holds the child's output files and is deleted on return, so both are read into the result
    // before that. A file, unlike a pipe, cannot fill up and stall a child whose output is read
    // only after it ends.
    temp_dir capture;
    const auto out_path = capture / "stdout";
    const auto err_path = capture / "stderr";

    std::vector<char*> argv;
    std::string name = program;
    argv.push_back(name.data());
    // exec takes pointers to non-const char, hence the copies. argv points into `name` and
    // `copies`, so neither may change once the pointers are taken.
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        // A child that cannot be set up leaves by _exit, so it neither removes the parent's
        // scratch directory nor flushes inherited stdio buffers a second time; the caller sees
        // status 127. As chdir precedes the exec, a relative `program` is looked up from `cwd`.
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
            // argv brings the program's name, its arguments and the closing null that exec needs.
            // The "--" ahead of them keeps prlimit from reading the program's options as its own.
            limited.insert(limited.end(), argv.begin(), argv.end());
            ::execvp("prlimit", limited.data());
            ::_exit(127);
#else
            // Set after the fork, the limit binds the child alone and lasts through the exec.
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
    // A program that calls exit(3) gives 3; one killed by a signal gives -1.
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

program_result shell(const std::string& script, const std::string& program, const std::filesystem::path& cwd) {
    return run_program("/bin/sh", {"-c", script, program}, cwd);
}

int start_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, const std::filesystem::path& out) {
    // The strings are all in place before a pointer is taken, since a later insert could move them
    // and leave argv dangling.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        // Opened before the chdir, so a relative `out` counts from the caller's directory, not
        // from `cwd`. `null` is open both ways because it serves as input and as output.
        const int output = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null < 0 || output < 0 || ::dup2(null, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(null, 2) < 0 ||
            ::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The child may not have reached its exec yet; a failure there shows only later, as exit
    // status 127 in what wait_program returns.
    return pid;
}

int start_shell(const std::string& script, const std::string& program, const std::filesystem::path& cwd,
                const std::filesystem::path& out) {
    return start_program("/bin/sh", {"-c", script, program}, cwd, out);
}

// `pid` must be a child not yet waited for. The status needs WIFEXITED and its kin to be read.
int wait_program(int pid) {
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
    }
    return wait_status;
}

bool holds_temporary_in(int pid, const std::filesystem::path& dir) { return temporary_bytes_in(pid, dir) >= 0; }

long long temporary_bytes_in(int pid, const std::filesystem::path& dir) {
    std::error_code failed;
    // The links under /proc hold resolved paths, so a `dir` reached through a symbolic link would
    // not match without this.
    const auto where = std::filesystem::canonical(dir, failed);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", failed)) {
        const auto target = std::filesystem::read_symlink(fd.path(), failed);
        if (failed || target.parent_path() != where) continue;
        const std::string name = target.filename().string();
        // Linux shows an O_TMPFILE file as "#" and its inode number within the directory. The
        // first match is the one measured.
        if (!name.starts_with("#") && !name.starts_with(".")) continue;
        struct stat held {};
        // stat follows the /proc link to the open file itself, so it works without a name. A
        // failure gives 0, which still counts as held: only -1 means none.
        return ::stat(fd.path().c_str(), &held) == 0 ? static_cast<long long>(held.st_size) : 0;
    }
    return -1;
}

fifo_writer::fifo_writer(const std::filesystem::path& path, std::string bytes)
    : path_(path.string()), bytes_(std::move(bytes)) {
    ::unlink(path_.c_str());
    // Made before the constructor returns, so a reader may be started at once.
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this] {
        // A reader that goes early ends the writing with EPIPE, not the test with SIGPIPE.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        // Blocks until a reader opens the FIFO, which is why this runs on its own thread.
        const int fd = ::open(path_.c_str(), O_WRONLY);
        for (std::size_t done = 0; fd >= 0 && done < bytes_.size();) {
            const ssize_t put = ::write(fd, bytes_.data() + done, bytes_.size() - done);
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        if (fd >= 0) ::close(fd);
        done_ = true;
    });
}

fifo_writer::~fifo_writer() {
    // A writer still waiting for a reader that never came is let through by
    // a reader of the test's own, whose close then ends its writes.
    while (!done_) {
        // Opening for reading with O_NONBLOCK succeeds without a writer and releases one blocked
        // in open. The loop repeats it because the writer may reach its open only after this
        // reader has closed.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        if (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer_.join();
}

}  // namespace test_support
