#include "platform/removal.hpp"

#include <csignal>
#include <cstring>
#include <unistd.h>

namespace platform {

namespace {

// The file to remove, for the signal handler. A signal may come at any
// moment, so the name waits in static storage, and the handler does nothing
// but unlink it and die of the signal, or, while signals are held, note it.
constexpr std::size_t max_pending_name = 4096;
char pending_name[max_pending_name];
volatile std::sig_atomic_t pending = 0;
volatile std::sig_atomic_t holding = 0;
volatile std::sig_atomic_t held = 0;  // the signal that came while holding
constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The file goes, and the default action, restored, ends the process as
// soon as the handler returns and the signal is unblocked.
void remove_and_die(int signal) {
    if (pending) ::unlink(pending_name);
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    ::raise(signal);
}

extern "C" void on_signal(int signal) {
    if (holding) {
        held = signal;
        return;
    }
    remove_and_die(signal);
}

// Only where the default action (ending the process) is in force: a signal
// that the caller ignores or handles stays so.
void watch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction handler{};
        handler.sa_handler = on_signal;
        handler.sa_flags = SA_RESTART;
        ::sigemptyset(&handler.sa_mask);
        for (const int other : cleanup_signals) ::sigaddset(&handler.sa_mask, other);
        ::sigaction(signal, &handler, nullptr);
    }
}

void unwatch_signals() {
    for (const int signal : cleanup_signals) {
        struct sigaction now{};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler != on_signal) continue;
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        ::sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
    }
}

}  // namespace

bool remove_on_signal(const std::string& name) {
    if (name.size() >= max_pending_name) return false;
    pending = 0;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    watch_signals();
    pending = 1;
    return true;
}

void forget_removal() {
    pending = 0;
    if (!holding) unwatch_signals();
}

held_signals::held_signals() {
    held = 0;
    holding = 1;
    watch_signals();
}

held_signals::~held_signals() {
    if (complete_) {
        // Back to the default actions before the handler stops holding, so
        // that no signal from now on is taken for one before the rename.
        if (!pending) unwatch_signals();
        holding = 0;
        held = 0;
        return;
    }
    holding = 0;
    const int signal = held;
    held = 0;
    if (signal != 0) remove_and_die(signal);
    if (!pending) unwatch_signals();
}

}  // namespace platform
