/*
 * Runs one job at a time on a worker thread and carries its exception back to the caller. The job
 * is owned here and outlives the thread, which is joined before the job is replaced or freed.
 */
#include "platform/background.hpp"

namespace platform {

void background::run(void* j) {
    auto* const piece = static_cast<job*>(j);
    // An exception leaving a thread's function would end the process, so it is kept for wait().
    try {
        piece->work();
    } catch (...) {
        piece->failed = std::current_exception();
    }
}

background::~background() {
    if (worker_ != nullptr) detail::join_worker(worker_);
}

void background::start(std::function<void()> work) {
    wait();
    job_ = std::make_unique<job>(job{std::move(work), nullptr});
    worker_ = detail::start_worker(&background::run, job_.get(), stack_bytes);
    if (worker_ == nullptr) run(job_.get());
}

void background::wait() {
    if (worker_ != nullptr) {
        detail::join_worker(worker_);
        worker_ = nullptr;
    }
    if (!job_) return;
    // Copied out first, as reset() frees the job that holds it; the object can then be started
    // again even after a throw.
    const std::exception_ptr failed = job_->failed;
    job_.reset();
    if (failed) std::rethrow_exception(failed);
}

}  // namespace platform
