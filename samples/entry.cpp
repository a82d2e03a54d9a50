#include "samples/entry.hpp"

#include <csignal>
#include <iostream>
#include <new>
#include <vector>

#include "samples/error.hpp"
#include "samples/file_io.hpp"
#include "samples/threads.hpp"

namespace samples {

int run_main(int argc, char** argv, const program& p) {
#if defined(SIGPIPE)
    // A reader that has gone away shows as a failed write, reported like any
    // other, instead of ending the process half way through the output.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> args = program_arguments(argc, argv);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "--version")) {
        std::cout << (args[0] == "--help" ? std::string(p.usage) : std::string(p.name) + " " SPEKTRA_VERSION "\n")
                  << std::flush;
        return std::cout ? 0 : 1;
    }
    // The data keep standard output to themselves.
    std::ostream& out = args.size() == p.argument_count && is_standard_output(args.back()) ? std::cerr : std::cout;
    out << std::unitbuf;
    try {
        use_default_threads();
        p.run(args, out);
    } catch (const error& failure) {
        out << failure.what();
        return 1;
    } catch (const std::bad_alloc&) {
        out << p.no_memory;
        return 1;
    }
    // A run whose messages could not be printed has not completed either.
    return out ? 0 : 1;
}

}  // namespace samples
