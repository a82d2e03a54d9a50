#pragma once
// Whether a standard stream is a terminal on which a line can be rewritten
// in place (a carriage return, then the new text), as ninja decides it: a
// terminal whose TERM is not "dumb". The test of a terminal and what an
// unset TERM means differ per platform (terminal-posix.cpp,
// terminal-win32.cpp); the rule is here.

namespace platform {

// For the file descriptor `fd` of this process, with `term` the value of
// TERM (null when it is unset).
bool is_smart_terminal(int fd, const char* term);

// The same with this process's TERM.
bool is_smart_terminal(int fd);

namespace detail {
// Whether `fd` is a terminal of the platform's own kind.
bool is_terminal(int fd);
// Whether a terminal with no TERM at all takes a rewritten line.
extern const bool terminal_without_term_is_smart;
}  // namespace detail

}  // namespace platform
