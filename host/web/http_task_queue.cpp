/*
 * Runs tasks on a fixed set of threads fed by a bounded first-in, first-out queue. A task that
 * finds the queue full, or shutdown begun, runs on the caller's thread instead, so enqueue can
 * block for as long as that task takes.
 */
#include "host/web/http_task_queue.h"

namespace pelhost {

BoundedTaskQueue::BoundedTaskQueue(std::size_t threads, std::size_t queue_length) : queue_length_(queue_length) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> task) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!stopping_ && tasks_.size() < queue_length_) {
            tasks_.push_back(std::move(task));
            lock.unlock();
            ready_.notify_one();
            return;
        }
        ++ran_inline_;
    }
    // The task owns the accepted socket and closes it when done: it has to run.
    task();
}

void BoundedTaskQueue::shutdown() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker between testing its condition and sleeping cannot miss
        // the wake-up.
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_)
        if (thread.joinable()) thread.join();
    // Leaves nothing to join when the destructor calls this again.
    threads_.clear();
}

std::size_t BoundedTaskQueue::ran_inline() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ran_inline_;
}

void BoundedTaskQueue::work() {
    yield_to_polling();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;  // stopping, and nothing left to close
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Run with the mutex released, so other workers and enqueue can proceed meanwhile.
        task();
    }
}

}  // namespace pelhost
