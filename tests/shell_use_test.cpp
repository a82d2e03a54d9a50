// The built programs as a shell user runs them: pipes, FIFOs and the standard
// streams as input and output, read errors, a reader that goes away, an
// interrupt or a full disk during the save, links and permission bits of the
// output, --help and --version.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::entries;
using test_support::le_floats;
using test_support::read_file;
using test_support::run_program;
using test_support::shell;
using test_support::temp_dir;
using test_support::text_of;
using test_support::write_file;

// The same values wherever a test here asks for `n` of them.
std::vector<float> random_floats(std::size_t n) { return test_support::random_floats(n, 12345); }

const std::string spektra = SPEKTRA_BIN;
const std::string pairup = PAIRUP_BIN;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// An input that can be read only once must give what the same bytes give as
// a file: the same messages (naming the input as given), status and output.
// The sizes cross the blocks in which a stream is held; the errors lie far
// into their files.
TEST(Streams, PipesFifosAndStandardInputReadAsTheSameFile) {
    temp_dir dir;
    const std::vector<float> records = random_floats(std::size_t{2} << 18);  // 2^18 records
    const std::vector<float> reals = random_floats(300001);
    std::string word = text_of(random_floats(200000), 2);
    word += "0.5 x\n";
    std::string huge = text_of(random_floats(200000), 1);
    huge += "1e39\n";
    write_file(dir / "records.txt", text_of(records, 2));
    write_file(dir / "records.cpx", le_floats(records) + "abc");
    write_file(dir / "reals.txt", text_of(reals, 1));
    write_file(dir / "reals.bin", le_floats(reals) + "ab");
    write_file(dir / "word.txt", word);
    write_file(dir / "huge.txt", huge);
    write_file(dir / "empty", "");

    const struct {
        const std::string& program;
        std::string options;
        std::string input;
    } cases[] = {
        {spektra, "-1 a", "records.txt"}, {spektra, "1 b", "records.cpx"}, {pairup, "a", "reals.txt"},
        {pairup, "b", "reals.bin"},       {spektra, "-1 a", "word.txt"},   {pairup, "a", "huge.txt"},
        {spektra, "-1 b", "empty"},       {pairup, "a", "empty"},
    };
    const struct {
        const char* name;  // the input's name on the command line
        const char* script;
    } ways[] = {
        {"-", "cat INPUT | \"$0\" OPTIONS - stream.out"},
        {"/dev/stdin", "cat INPUT | \"$0\" OPTIONS /dev/stdin stream.out"},
        {"fifo", "rm -f fifo && mkfifo fifo && { cat INPUT > fifo & } && \"$0\" OPTIONS fifo stream.out"},
    };
    for (const auto& c : cases) {
        fs::remove(dir / "file.out");
        const auto file = shell("\"$0\" " + c.options + " " + c.input + " file.out", c.program, dir.path);
        ASSERT_EQ(file.err, "") << c.input;
        for (const auto& way : ways) {
            const std::string what = c.options + " " + c.input + " by " + way.script;
            fs::remove(dir / "stream.out");
            const std::string script = replace_all(replace_all(way.script, "INPUT", c.input), "OPTIONS", c.options);
            const auto stream = shell(script + "; status=$?; wait; exit $status", c.program, dir.path);
            EXPECT_EQ(stream.status, file.status) << what;
            EXPECT_EQ(stream.out, replace_all(file.out, " " + c.input, std::string(" ") + way.name)) << what;
            EXPECT_EQ(stream.err, "") << what;
            ASSERT_EQ(fs::exists(dir / "stream.out"), fs::exists(dir / "file.out")) << what;
            if (fs::exists(dir / "file.out")) {
                EXPECT_TRUE(read_file(dir / "stream.out") == read_file(dir / "file.out")) << what;
            }
        }
    }
}

// Whenever the output is standard output, by "-" or by a name of the same
// file, standard output holds exactly the data and the messages, failures
// included, go to standard error.
TEST(Streams, DataOnStandardOutputMessagesOnStandardError) {
    temp_dir dir;
    write_file(dir / "in.txt", text_of(random_floats(64), 2));
    write_file(dir / "in.cpx", le_floats(random_floats(64)));
    write_file(dir / "w.txt", text_of(random_floats(5), 1));
    const struct {
        const std::string& program;
        std::vector<std::string> args;  // the output last
    } cases[] = {
        {spektra, {"-1", "a", "in.txt", "-"}},          {spektra, {"1", "b", "in.cpx", "/dev/stdout"}},
        {spektra, {"-1", "b", "in.cpx", "/proc/self/fd/1"}}, {pairup, {"a", "w.txt", "-"}},
        {spektra, {"-1", "a", "missing.txt", "-"}},     {pairup, {"a", "w.txt", "/dev/stdout"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> to_file = c.args;
        to_file.back() = "file.out";
        fs::remove(dir / "file.out");
        const auto file = run_program(c.program, to_file, dir.path);
        const auto standard = run_program(c.program, c.args, dir.path);
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(standard.status, file.status) << what;
        EXPECT_EQ(standard.err, file.out) << what;
        EXPECT_TRUE(standard.out == (fs::exists(dir / "file.out") ? read_file(dir / "file.out") : "")) << what;
    }
    // Standard input to standard output, as in a pipeline.
    const auto piped = shell("cat in.txt | \"$0\" -1 a - - | cat > piped.out", spektra, dir.path);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, "");
    EXPECT_TRUE(piped.err.starts_with("32 COMPLEX found in -\nperforming FFT\n")) << piped.err;
    run_program(spektra, {"-1", "a", "in.txt", "file.out"}, dir.path);
    EXPECT_EQ(read_file(dir / "piped.out"), read_file(dir / "file.out"));
}

// A reader that has gone away is a failed write like any other: status 1, not
// death by SIGPIPE. When only the messages failed, the output file is saved
// all the same, replacing the earlier one (as the README says).
TEST(Streams, AReaderThatHasGoneIsAFailure) {
    temp_dir dir;
    write_file(dir / "in.txt", text_of(random_floats(1 << 12), 2));
    ASSERT_EQ(run_program(spektra, {"-1", "a", "in.txt", "expected.txt"}, dir.path).status, 0);
    write_file(dir / "out.txt", "earlier\n");
    // The reader, true, is gone by the time the program starts.
    const auto messages = shell("{ sleep 0.3; \"$0\" -1 a in.txt out.txt; echo $? > status; } | true", spektra, dir.path);
    EXPECT_EQ(read_file(dir / "status"), "1\n");
    EXPECT_EQ(read_file(dir / "out.txt"), read_file(dir / "expected.txt"));
    const auto data = shell("{ sleep 0.3; \"$0\" -1 a in.txt - 2> err; echo $? > status; } | true", spektra, dir.path);
    EXPECT_EQ(read_file(dir / "status"), "1\n");
    EXPECT_TRUE(read_file(dir / "err").ends_with("performing FFT\nerror writing file -\n")) << read_file(dir / "err");
}

// A read error in either pass fails the run before the output is touched:
// /proc/self/mem fails with EIO at its start (the counting pass of the text
// form), and a sysfs attribute that cannot be shown has a length but fails
// to read (the loading pass of the binary form).
TEST(ReadErrors, FailTheRunInEitherPass) {
    temp_dir dir;
    const std::string mem = "/proc/self/mem";
    const std::string attribute = "/sys/devices/software/power/autosuspend_delay_ms";
    struct stat info{};
    char byte;
    const int fd = ::open(attribute.c_str(), O_RDONLY);
    const bool attribute_fails = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size == 4096 && ::read(fd, &byte, 1) < 0;
    if (fd >= 0) ::close(fd);

    const struct {
        const std::string& program;
        std::vector<std::string> args;
        std::string out;
        bool needs_attribute;
    } cases[] = {
        {spektra, {"-1", "a", mem, "out"}, "error reading file " + mem + "\n", false},
        {pairup, {"a", mem, "out"}, "error reading file " + mem + "\n", false},
        {spektra, {"-1", "b", attribute, "out"}, "512 COMPLEX found in " + attribute + "\nerror reading file " + attribute + "\n", true},
        {pairup, {"b", attribute, "out"}, "1024 real found in " + attribute + "\nerror reading file " + attribute + "\n", true},
    };
    for (const auto& c : cases) {
        if (c.needs_attribute && !attribute_fails) {
            std::printf("skipped %s: this machine has no sysfs attribute that fails to read\n",
                        testing::PrintToString(c.args).c_str());
            continue;
        }
        write_file(dir / "out", "earlier");
        const auto result = run_program(c.program, c.args, dir.path);
        EXPECT_EQ(result.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(read_file(dir / "out"), "earlier");
    }
}

// SIGINT, SIGTERM or SIGHUP during a long save: the program ends by the
// signal, the earlier output is as it was and no temporary file is left. The
// messages so far are already out, though standard output is a file.
TEST(SafeOutput, AnInterruptedSaveLeavesTheEarlierOutput) {
    temp_dir dir;
    temp_dir messages;
    std::string zeros;
    for (int k = 0; k < (1 << 24); ++k) zeros += "0 0\n";
    write_file(dir / "in.txt", zeros);
    zeros = {};
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        write_file(dir / "out.txt", "earlier");
        const int pid =
            test_support::start_program(spektra, {"-1", "a", "in.txt", "out.txt"}, dir.path, messages / "out");
        // The temporary file shows that the save has begun.
        int status = 0;
        bool saving = false;
        while (!saving && ::waitpid(pid, &status, WNOHANG) == 0) {
            saving = test_support::holds_temporary_in(pid, dir.path);
            if (!saving) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(saving) << "the program ended without a temporary file, status " << status;
        EXPECT_EQ(read_file(messages / "out"), "16777216 COMPLEX found in in.txt\nperforming FFT\n");
        ::kill(pid, signal);
        status = test_support::wait_program(pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_EQ(read_file(dir / "out.txt"), "earlier") << signal;
        EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.txt", "out.txt"})) << signal;
    }
}

// A full disk during the save, with the input as the output: the input is
// left as it was. The disk is a small tmpfs in a mount namespace of its own.
TEST(SafeOutput, AFullDiskLeavesTheInputThatIsAlsoTheOutput) {
    temp_dir dir;
    if (shell("unshare -rm true 2>/dev/null", spektra, dir.path).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here for a small tmpfs";
    // 36 KiB in, about 72 KiB out, on a disk of 64 KiB.
    std::string records;
    std::string reals;
    for (int k = 0; k < 4096; ++k) {
        records += "0.5 0.25\n";
        reals += "0.5\n0.25\n";
    }
    write_file(dir / "records.txt", records);
    write_file(dir / "reals.txt", reals);
    const struct {
        const std::string& program;
        std::string options;
        std::string input;
        std::string out;
    } cases[] = {
        {spektra, "-1 a", "records.txt", "4096 COMPLEX found in disk/data\nperforming FFT\n"},
        {pairup, "a", "reals.txt", "8192 real found in disk/data\n"},
    };
    for (const auto& c : cases) {
        const std::string script =
            "mkdir -p disk && mount -t tmpfs -o size=64k tmpfs disk && cp " + c.input +
            " disk/data && \"$0\" " + c.options +
            " disk/data disk/data; echo \"status $?\"; cmp -s " + c.input + " disk/data && echo intact; ls -A disk";
        const auto result = shell("unshare -rm sh -c '" + script + "' \"$0\"", c.program, dir.path);
        EXPECT_EQ(result.out, c.out + "error writing file disk/data\nstatus 1\nintact\ndata\n") << c.input;
        EXPECT_EQ(result.err, "");
    }
}

// Where no temporary file can be made beside it, a writable output is
// written in place, as it always was. Permission bits do not stop root, so
// root runs the program as nobody.
TEST(SafeOutput, AReadOnlyDirectoryWithAWritableOutputIsWrittenInPlace) {
    temp_dir dir;
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(spektra, dir / "spektra");
    write_file(dir / "in.txt", "1 0 2 0 3 0 4 0");
    fs::create_directory(dir / "locked");
    write_file(dir / "locked" / "out.txt", "earlier");
    fs::permissions(dir / "locked" / "out.txt", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    struct stat before{};
    ASSERT_EQ(::stat((dir / "locked" / "out.txt").c_str(), &before), 0);
    const auto result = shell(as_user + "./spektra -1 a in.txt locked/out.txt", spektra, dir.path);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(read_file(dir / "locked" / "out.txt"),
              "2.500000 0.000000\n-0.500000 0.500000\n-0.500000 0.000000\n-0.500000 -0.500000\n");
    struct stat after{};
    ASSERT_EQ(::stat((dir / "locked" / "out.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(entries(dir / "locked"), std::set<std::string>{"out.txt"});
}

// A symbolic link stays a link and the file it points to is replaced; a file
// with several names is written in place, so that every name sees the new
// data; permission bits are kept; a new file gets those of any new file.
TEST(SafeOutput, ReplacementKeepsLinksAndPermissionBits) {
    temp_dir dir;
    write_file(dir / "in.txt", "1 0 2 0 3 0 4 0");
    const std::string want = "2.500000 0.000000\n-0.500000 0.500000\n-0.500000 0.000000\n-0.500000 -0.500000\n";
    write_file(dir / "target", "earlier");
    fs::permissions(dir / "target", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("target", dir / "link");
    write_file(dir / "one", "earlier");
    fs::create_hard_link(dir / "one", dir / "two");
    struct stat one_before{};
    ASSERT_EQ(::stat((dir / "one").c_str(), &one_before), 0);

    for (const char* output : {"link", "one", "new"}) {
        const auto result = run_program(spektra, {"-1", "a", "in.txt", output}, dir.path);
        ASSERT_EQ(result.status, 0) << output << result.out;
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(fs::read_symlink(dir / "link"), "target");
    EXPECT_EQ(read_file(dir / "target"), want);
    EXPECT_EQ(fs::status(dir / "target").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    EXPECT_EQ(read_file(dir / "two"), want);
    struct stat one_after{};
    ASSERT_EQ(::stat((dir / "one").c_str(), &one_after), 0);
    EXPECT_EQ(one_after.st_ino, one_before.st_ino);
    EXPECT_EQ(one_after.st_nlink, 2u);

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat created{};
    ASSERT_EQ(::stat((dir / "new").c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(entries(dir.path), (std::set<std::string>{"in.txt", "link", "new", "one", "target", "two"}));
}

TEST(Programs, HelpAndVersionAloneSucceed) {
    temp_dir dir;
    const struct {
        const std::string& program;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {spektra, {"--version"}, 0, "spektra " PROJECT_VERSION_TEXT "\n"},
        {pairup, {"--version"}, 0, "pairup " PROJECT_VERSION_TEXT "\n"},
        // Anything else is an argument list as before.
        {spektra, {"--help", "a"}, 1, "\nusage: spektra {-1|1} {a|b} infile outfile\n"},
        {pairup, {"--version", "a", "b"}, 1, "incorrect data format specification: must use a or b\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_program(c.program, c.args, dir.path);
        EXPECT_EQ(result.status, c.status) << testing::PrintToString(c.args);
        EXPECT_EQ(result.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(result.err, "");
    }
}

// --help starts with the usage text a wrong argument count prints, then
// explains each argument on a line of its own and names the manual page.
TEST(Programs, HelpExplainsEachArgumentAndNamesTheManual) {
    temp_dir dir;
    const struct {
        const std::string& program;
        std::string usage;
        std::vector<std::string> arguments;
        std::string manual;
    } cases[] = {
        {spektra, "\nusage: spektra {-1|1} {a|b} infile outfile\n", {"-1", "1", "a", "b", "infile", "outfile"},
         "man spektra"},
        {pairup, "\nusage: pairup {a|b} infile outfile\n", {"a", "b", "infile", "outfile"}, "man pairup"},
    };
    for (const auto& c : cases) {
        const auto result = run_program(c.program, {"--help"}, dir.path);
        EXPECT_EQ(result.status, 0) << c.program;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with(c.usage)) << result.out;
        EXPECT_NE(result.out.find(c.manual), std::string::npos) << result.out;
        // An argument is explained on a line of its own: two blanks, the
        // argument, blanks, and words.
        const auto explained = [&](const std::string& argument) {
            const std::string head = "\n  " + argument + " ";
            for (auto at = result.out.find(head); at != std::string::npos; at = result.out.find(head, at + 1)) {
                const auto words = result.out.find_first_not_of(' ', at + head.size());
                if (words != std::string::npos && result.out[words] >= 'a' && result.out[words] <= 'z') return true;
            }
            return false;
        };
        for (const auto& argument : c.arguments) {
            EXPECT_TRUE(explained(argument)) << argument << " not explained in:\n" << result.out;
        }
        // The usage text stays as it was when the arguments are wrong.
        EXPECT_EQ(run_program(c.program, {}, dir.path).out, c.usage);
    }
}

// Threads that wait sleep unless OMP_WAIT_POLICY asks for another policy, as
// the OpenMP runtime itself reports it: no spinning for GCC's, no time
// blocked spinning for LLVM's.
TEST(Programs, WaitingThreadsSleepUnlessOmpWaitPolicyIsSet) {
#if !PROGRAMS_CHOOSE_WAIT_POLICY
    GTEST_SKIP() << "a shared GCC OpenMP runtime reads its environment before the program's code runs";
#endif
    temp_dir dir;
    const std::regex no_spinning("GOMP_SPINCOUNT = '0'|KMP_BLOCKTIME='0'");
    const struct {
        std::string setting;
        bool sleeps;
    } cases[] = {
        {"unset OMP_WAIT_POLICY;", true},
        {"OMP_WAIT_POLICY=active; export OMP_WAIT_POLICY;", false},
    };
    // A run of its own, with a thread count set, so that the program asks
    // OpenMP for it: LLVM's runtime starts, and reports, only then.
    write_file(dir / "in.txt", "1 0\n");
    const struct {
        std::string program;
        std::string arguments;
    } runs[] = {{spektra, "-1 a in.txt out.txt"}, {pairup, "a in.txt out.txt"}};
    for (const auto& [program, arguments] : runs) {
        for (const auto& c : cases) {
            const auto result = shell(c.setting + " OMP_NUM_THREADS=2 OMP_DISPLAY_ENV=verbose exec \"$0\" " + arguments,
                                      program, dir.path);
            EXPECT_EQ(result.status, 0);
            EXPECT_NE(result.err.find("OMP_WAIT_POLICY"), std::string::npos) << result.err;
            EXPECT_EQ(std::regex_search(result.err, no_spinning), c.sleeps)
                << program << " " << c.setting << "\n" << result.err;
        }
    }
}

}  // namespace
