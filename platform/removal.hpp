#pragma once
// A file the process removes when a signal ends it before the file is dealt
// with: SIGINT, SIGTERM or SIGHUP on POSIX (only where their default action
// is in force), Ctrl-C, Ctrl-Break or the console closing on Windows. The
// temporary file of an output uses it, and any other file a run must not
// leave behind can. One file at a time; the handler does nothing but remove
// it, so its name waits in static storage (removal-posix.cpp, removal-win32.cpp).
#include <string>

namespace platform {

// From now on a signal removes `name`. False, with nothing registered, when
// the name is too long to hold.
bool remove_on_signal(const std::string& name);

// A signal removes nothing any more: the file was put in place or removed.
void forget_removal();

// While an output is put in place, the signals above wait: one that comes
// before complete() ends the process when this ends, removing the file
// registered above first, as it would have at once; one that comes after
// complete() is dropped, since the run's output is then in place and the
// run has completed (only the directory's flush is left). Nothing waits on
// Windows, where the move and its flush are one call.
class held_signals {
public:
    held_signals();
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;
    ~held_signals();
    void complete() { complete_ = true; }

private:
    bool complete_ = false;
};

}  // namespace platform
