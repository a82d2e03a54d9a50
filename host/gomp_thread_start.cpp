// The thread starts of GCC's OpenMP runtime, where it is linked into the
// program (the link wraps its calls of pthread_create). The runtime ends the
// process when a thread fails to start, and it is never asked for more
// threads than the run's budget could start at the stack size the runtime
// gives them (host::startable_threads), so a failure is a passing one (the
// threads started there, or those of a larger team before, may not have
// ended yet, and count against a process limit until they have): it is
// tried again for a while before it is passed on.
#include <pthread.h>

#include <chrono>
#include <thread>

extern "C" int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

extern "C" int __wrap_pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                     void* argument) {
    int result = __real_pthread_create(thread, attributes, start, argument);
    for (int attempt = 0; result != 0 && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = __real_pthread_create(thread, attributes, start, argument);
    }
    return result;
}
