#include "platform/terminal.hpp"

#include <cstdlib>
#include <string_view>

namespace platform {

bool is_smart_terminal(int fd, const char* term) {
    // An editor's shell buffer or a serial console says "dumb": it prints a
    // carriage return as it comes, and each rewrite would stay.
    if (term == nullptr ? !detail::terminal_without_term_is_smart : std::string_view(term) == "dumb") return false;
    return detail::is_terminal(fd);
}

bool is_smart_terminal(int fd) { return is_smart_terminal(fd, std::getenv("TERM")); }

}  // namespace platform
