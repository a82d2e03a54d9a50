#include "host/machine.hpp"

#include <omp.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace host {

int cpus_allowed() { return omp_get_num_procs(); }

// Windows has no cgroup files.
std::optional<std::string> system_file_text(const char*) { return std::nullopt; }

std::uint64_t page_bytes() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwPageSize;
}

std::optional<std::uint64_t> physical_memory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return static_cast<std::uint64_t>(status.ullTotalPhys);
}

// Windows has no such limits; a job object's would be read here.
std::optional<std::uint64_t> address_space_limit() { return std::nullopt; }

std::optional<std::uint64_t> data_limit() { return std::nullopt; }

// Threads start with the executable's own stack reserve here, which is not
// what any limit below counts: the probe starts them as they are.
std::uint64_t usual_thread_stack() { return 0; }
std::uint64_t least_thread_stack() { return 0; }

namespace {
DWORD WINAPI wait_for_all_started(void* all_started) {
    WaitForSingleObject(static_cast<HANDLE>(all_started), INFINITE);
    return 0;
}
}  // namespace

// Windows limits no process's threads as `ulimit -u` does, but refuses a
// thread whose stack cannot be committed, as it would OpenMP's, made with the
// same size. The threads wait on a manual-reset event, which stays set: here
// libstdc++'s std::latch sleeps on a condition variable that its last
// count_down signals without the lock, and a thread between its check and its
// sleep misses that for ever (under Wine on 15 cores, one run in 5 with 4
// threads).
int startable_threads(int wanted, std::uint64_t stack_bytes) {
    const HANDLE all_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (all_started == nullptr) return 0;
    std::vector<HANDLE> threads;
    threads.reserve(static_cast<std::size_t>(wanted));
    for (int k = 0; k < wanted; ++k) {
        const HANDLE thread =
            CreateThread(nullptr, static_cast<SIZE_T>(stack_bytes), wait_for_all_started, all_started, 0, nullptr);
        if (thread == nullptr) break;
        threads.push_back(thread);
    }
    SetEvent(all_started);
    for (const HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    CloseHandle(all_started);
    return static_cast<int>(threads.size());
}

void prefer_sleeping_waits() {
    if (std::getenv("OMP_WAIT_POLICY") == nullptr) _putenv_s("OMP_WAIT_POLICY", "PASSIVE");
}

// Windows' heap reserves nothing per thread.
void share_one_heap() {}

}  // namespace host
