// The background's thread on Windows, its stack size given as a reservation.
#include <windows.h>

#include <new>

#include "platform/background.hpp"

namespace platform::detail {

struct worker {
    HANDLE thread;
    void (*run)(void*);
    void* argument;
};

namespace {
DWORD WINAPI start(void* w) {
    auto* const self = static_cast<worker*>(w);
    self->run(self->argument);
    return 0;
}
}  // namespace

worker* start_worker(void (*run)(void*), void* argument, std::size_t stack_bytes) {
    auto* const w = new (std::nothrow) worker{nullptr, run, argument};
    if (w == nullptr) return nullptr;
    // With this flag the size is address space reserved, not memory committed at the start.
    w->thread = CreateThread(nullptr, stack_bytes, start, w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // CreateThread reports failure as null, not as INVALID_HANDLE_VALUE.
    if (w->thread == nullptr) {
        delete w;
        return nullptr;
    }
    return w;
}

void join_worker(worker* w) {
    WaitForSingleObject(w->thread, INFINITE);
    // Closing the handle does not end the thread; the wait above does the joining, and only then
    // may `w` be freed.
    CloseHandle(w->thread);
    delete w;
}

}  // namespace platform::detail
