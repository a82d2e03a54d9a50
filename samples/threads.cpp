#include "samples/threads.hpp"

#include <omp.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#if defined(SPEKTRA_WRAP_PTHREAD_CREATE)
#include <pthread.h>
#endif

namespace samples {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> whole_number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> quota_over_period(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
    const std::int64_t cpus = (*quota + *period - 1) / *period;
    return static_cast<int>(std::clamp<std::int64_t>(cpus, 1, 1 << 20));
}

std::optional<std::string> file_text(const char* path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<int> cgroup_cpus() {
    if (const auto v2 = file_text("/sys/fs/cgroup/cpu.max")) return cpus_of_quota(*v2);
    const auto quota = file_text("/sys/fs/cgroup/cpu/cpu.cfs_quota_us");
    const auto period = file_text("/sys/fs/cgroup/cpu/cpu.cfs_period_us");
    if (quota && period) return cpus_of_quota(*quota, *period);
    return std::nullopt;
}

// Threads that wait for work sleep rather than spin, unless OMP_WAIT_POLICY
// says otherwise. A run alternates serial steps (reading, allocating, joining)
// with parallel ones, and on a shared or virtual machine the host takes a
// spinning thread off its CPU and it comes back late: whole runs on two cores
// were 6 to 14 % faster this way. GCC's OpenMP runtime reads its environment
// in its own constructor, which this one precedes where the runtime is linked
// into the program (a shared one has read it already); LLVM's reads it at the
// first OpenMP call.
__attribute__((constructor(101))) void sleep_while_waiting() {
#if defined(_WIN32)
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) _putenv_s("OMP_WAIT_POLICY", "PASSIVE");
#else
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
#endif
}

// How many of `wanted` threads can run at once beside this one: each started
// thread waits until the last one has started, then ends. A process limit
// (`ulimit -u`, a container's pids limit) or a lack of memory shows here as a
// thread that cannot be started. The threads are not joined: waiting until
// each has run cost milliseconds on a busy machine, and OpenMP starts its own
// only at the first parallel region, when these are long gone.
int startable_threads(int wanted) {
    const auto all_started = std::make_shared<std::latch>(1);
    int started = 0;
    for (; started < wanted; ++started) {
        try {
            std::thread([all_started] { all_started->wait(); }).detach();
        } catch (const std::system_error&) {
            break;
        }
    }
    all_started->count_down();
    return started;
}

}  // namespace

#if defined(SPEKTRA_WRAP_PTHREAD_CREATE)
// The thread starts of GCC's OpenMP runtime (the link wraps its calls of
// pthread_create), which ends the process when one fails. It never asks for
// more threads than use_default_threads could start, so a failure is a
// passing one (the threads started there may not have ended yet, and count
// against a process limit until they have): it is tried again for a while
// before it is passed on.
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
#endif

std::optional<int> cpus_of_quota(std::string_view cpu_max) {
    const std::string_view text = trimmed(cpu_max);
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quota = text.substr(0, space);
    if (quota == "max") return std::nullopt;
    return quota_over_period(whole_number(quota), whole_number(trimmed(text.substr(space + 1))));
}

std::optional<int> cpus_of_quota(std::string_view quota_us, std::string_view period_us) {
    return quota_over_period(whole_number(trimmed(quota_us)), whole_number(trimmed(period_us)));
}

namespace {
int cpus_to_use() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    int cpus = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : omp_get_num_procs();
#else
    int cpus = omp_get_num_procs();
#endif
    if (const auto quota = cgroup_cpus()) cpus = std::min(cpus, *quota);
    return std::max(cpus, 1);
}
}  // namespace

void use_default_threads() {
    const bool chosen = std::getenv("OMP_NUM_THREADS") != nullptr;
    const int wanted = chosen ? omp_get_max_threads() : cpus_to_use();
    // OpenMP cannot do without a thread it fails to start (it ends the
    // process), so it is never asked for more than could just be started.
    const int threads = wanted > 1 ? 1 + startable_threads(wanted - 1) : 1;
    if (!chosen || threads < wanted) omp_set_num_threads(threads);
}

}  // namespace samples
