/*
 * Answers host/machine.hpp on POSIX systems by asking the system afresh at each call; nothing is
 * cached. A reading that fails comes back as an empty optional or a fallback figure, not as an
 * error code. The last functions act rather than read: one really starts threads and ends them
 * again to count them, and two change process-wide settings, the environment and the allocator.
 */
#include "host/machine.hpp"

#include <omp.h>
#if defined(__linux__)
#include <sched.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#endif

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <sstream>
#include <utility>
#include <vector>

namespace host {

int cpus_allowed() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    // A cpu_set_t has a fixed size, and the call fails where the kernel's mask is larger; OpenMP's
    // count then serves, as it does off Linux.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
#endif
    return omp_get_num_procs();
}

std::optional<std::string> system_file_text(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    // An empty file gives an empty string, which stays distinct from the empty optional of a file
    // that cannot be opened.
    text << file.rdbuf();
    return text.str();
}

std::uint64_t page_bytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : 4096;
}

std::optional<std::uint64_t> physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    if (pages <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * page_bytes();
}

namespace {
std::optional<std::uint64_t> soft_limit(int resource) {
    rlimit limit{};
    // A failed call counts as no limit, just as RLIM_INFINITY does; a soft limit of 0 stays a real
    // limit.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}
}  // namespace

std::optional<std::uint64_t> address_space_limit() { return soft_limit(RLIMIT_AS); }

std::optional<std::uint64_t> data_limit() { return soft_limit(RLIMIT_DATA); }

std::uint64_t usual_thread_stack() {
    std::size_t bytes = 0;
    pthread_attr_t attributes;
#ifdef __GLIBC__
    // glibc's default, which it takes from RLIMIT_STACK at start-up.
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
        if (bytes != 0) return bytes;
    }
#endif
    // A freshly initialised attribute object carries the library's default size. If this fails
    // too, the result is 0.
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &bytes);
        pthread_attr_destroy(&attributes);
    }
    return bytes;
}

std::uint64_t least_thread_stack() { return static_cast<std::uint64_t>(PTHREAD_STACK_MIN); }

namespace {
void* wait_for_all(void* all_started) {
    static_cast<std::latch*>(all_started)->wait();
    return nullptr;
}
}  // namespace

// Each started thread waits until the last one has started, then ends. The
// stacks are the probe's own mappings, unmapped once the threads are joined:
// glibc would keep a stack of its own making mapped for reuse, that of a
// thread that failed to start too, and a stack held so would take address
// space the budget gives to the buffers.
int startable_threads(int wanted, std::uint64_t stack_bytes) {
    // The minimum keeps pthread_attr_setstack from refusing a small size, and covers a usual stack
    // reported as 0.
    const std::size_t bytes = std::max<std::size_t>(
        static_cast<std::size_t>(stack_bytes != 0 ? stack_bytes : usual_thread_stack()),
        static_cast<std::size_t>(PTHREAD_STACK_MIN));
    // The threads wait on this local object, so each one started must be joined before the
    // function returns.
    std::latch all_started(1);
    std::vector<std::pair<pthread_t, void*>> threads;
    threads.reserve(static_cast<std::size_t>(std::max(0, wanted)));
    for (int k = 0; k < wanted; ++k) {
        void* const stack = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) break;
        pthread_attr_t attributes;
        pthread_t thread;
        bool started = false;
        if (pthread_attr_init(&attributes) == 0) {
            started = pthread_attr_setstack(&attributes, stack, bytes) == 0 &&
                      pthread_create(&thread, &attributes, wait_for_all, &all_started) == 0;
            pthread_attr_destroy(&attributes);
        }
        if (!started) {
            ::munmap(stack, bytes);
            break;
        }
        threads.emplace_back(thread, stack);
    }
    // Must come before the joins, also after a break: no thread ends until the latch opens. With 8
    // wanted and the fifth refused, four are released, joined and counted.
    all_started.count_down();
    for (const auto& [thread, stack] : threads) {
        pthread_join(thread, nullptr);
        ::munmap(stack, bytes);
    }
    return static_cast<int>(threads.size());
}

// The final 0 keeps a value that is already set.
void prefer_sleeping_waits() { setenv("OMP_WAIT_POLICY", "PASSIVE", 0); }

void share_one_heap() {
#ifdef __GLIBC__
    // With one arena, glibc reserves no address space for further heaps; the price is that threads
    // contend for one lock.
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace host
