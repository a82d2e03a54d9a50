#include "cli/entry.hpp"

#include <csignal>
#include <iostream>
#include <new>
#include <vector>

#include "cli/arguments.hpp"
#include "platform/error.hpp"
#include "platform/file.hpp"
#include "platform/terminal.hpp"

namespace cli {

int run_main(int argc, char** argv, const program& p) {
#if defined(SIGPIPE)
    // A reader that has gone away shows as a failed write, reported like any
    // other, instead of ending the process half way through the output.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#if defined(SIGXFSZ)
    // So does a file beyond the size limit (ulimit -f): the write fails with
    // EFBIG instead of the process ending with its temporary file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        std::cout << (args[0] == "--help" ? std::string(p.usage) + p.help : std::string(p.name) + " " SPEKTRA_VERSION "\n")
                  << std::flush;
        return std::cout ? 0 : 1;
    }
    // The data keep standard output to themselves.
    const bool data_on_standard_output = args.size() == p.argument_count && platform::is_standard_output(args.back());
    std::ostream& stream = data_on_standard_output ? std::cerr : std::cout;
    platform::channel out(stream, p.name, platform::is_smart_terminal(data_on_standard_output ? 2 : 1));
    try {
        p.run(args, out, host::limits_of_this_run());
    } catch (const platform::error& failure) {
        out << failure.what();
        return 1;
    } catch (const std::bad_alloc&) {
        out << p.no_memory;
        return 1;
    }
    // A run whose messages could not be printed has not completed either.
    return out ? 0 : 1;
}

}  // namespace cli
