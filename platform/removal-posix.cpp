#include "platform/removal.hpp"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

// The file to remove, for the signal handler. A signal may come at any
// moment, so the name waits in static storage, and the handler does nothing
// but unlink it and die of the signal.
constexpr std::size_t max_pending_name = 4096;
char pending_name[max_pending_name];
volatile std::sig_atomic_t pending = 0;
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remove_pending_and_die(int signal) {
    if (pending) ::unlink(pending_name);
    // SA_RESETHAND has restored the default action, which ends the process
    // as soon as the handler returns and the signal is unblocked.
    ::raise(signal);
}

// Only where the default action (ending the process) is in force: a signal
// that the caller ignores stays ignored.
void watch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction handler{};
        handler.sa_handler = remove_pending_and_die;
        handler.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigemptyset(&handler.sa_mask);
        ::sigaction(signal, &handler, nullptr);
    }
}

void unwatch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != remove_pending_and_die) continue;
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        ::sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
    }
}

}  // namespace

bool remove_on_signal(const std::string& name) {
    if (name.size() >= max_pending_name) return false;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    watch_signals();
    pending = 1;
    return true;
}

void forget_removal() {
    pending = 0;
    unwatch_signals();
}

}  // namespace platform
