// The background's thread on POSIX systems: a pthread, whose stack size can be set.
#include <pthread.h>

#include <new>

#include "platform/background.hpp"

namespace platform::detail {

// The new thread reads this, so it must stay allocated until the thread is joined.
struct worker {
    pthread_t thread;
    void (*run)(void*);
    void* argument;
};

namespace {
void* start(void* w) {
    auto* const self = static_cast<worker*>(w);
    self->run(self->argument);
    return nullptr;
}
}  // namespace

// A failure at any step frees the worker and gives null; the caller then runs the work itself.
worker* start_worker(void (*run)(void*), void* argument, std::size_t stack_bytes) {
    auto* const w = new (std::nothrow) worker{{}, run, argument};
    if (w == nullptr) return nullptr;
    pthread_attr_t attributes;
    bool started = false;
    if (pthread_attr_init(&attributes) == 0) {
        if (pthread_attr_setstacksize(&attributes, stack_bytes) == 0) {
            // The thread may run before this call returns, so `run` and `argument` are already
            // set.
            started = pthread_create(&w->thread, &attributes, start, w) == 0;
        }
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        delete w;
        return nullptr;
    }
    return w;
}

void join_worker(worker* w) {
    // Only after the join is the thread done with `w`.
    pthread_join(w->thread, nullptr);
    delete w;
}

}  // namespace platform::detail
