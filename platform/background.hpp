#pragma once
// Reading and writing beside the arithmetic: one piece of work at a time on
// a thread of its own, while the caller's threads compute. Where no thread
// can be started (a process limit), the work runs in turn on the caller's
// thread instead, with the same result.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace platform {

namespace detail {
// A thread running `run(argument)` with a stack of `stack_bytes`, made and
// joined by each platform's own calls (background-*.cpp).
struct worker;
// Null where no thread can be started.
worker* start_worker(void (*run)(void*), void* argument, std::size_t stack_bytes);
// Waits for the thread to end and frees it.
void join_worker(worker* w);
}  // namespace detail

class background {
public:
    // The stack of its thread: the work moves bytes between files and memory
    // and goes deep in no call, so it needs little of the address space that
    // a thread's usual stack would reserve.
    static constexpr std::size_t stack_bytes = std::size_t{512} << 10;

    background() = default;
    background(const background&) = delete;
    background& operator=(const background&) = delete;
    // Waits for the work still running; what it threw is dropped, as the
    // caller is leaving by a failure of its own.
    ~background();

    // Runs `work` once what was started before is done (what that threw is
    // thrown here): on a thread of its own, or at once where none can be had.
    void start(std::function<void()> work);
    // Waits for what was started, and throws what it threw.
    void wait();

private:
    struct job {
        std::function<void()> work;
        std::exception_ptr failed;
    };
    static void run(void* j);

    std::unique_ptr<job> job_;
    detail::worker* worker_ = nullptr;
};

}  // namespace platform
