// A terminal on POSIX systems is what isatty says. One without TERM (a
// daemon's, a bare console, `env -i`) is taken for a dumb one, as ninja
// does: nothing says what it does with a carriage return.
#include <unistd.h>

#include "platform/terminal.hpp"

namespace platform::detail {

const bool terminal_without_term_is_smart = false;

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace platform::detail
