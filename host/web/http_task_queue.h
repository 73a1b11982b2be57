// The HTTP server's workers: a fixed number of threads and a queue of fixed length, so that
// hundreds of connections cost neither threads nor memory. A connection that finds the
// queue full is served on the accepting thread itself; meanwhile further ones wait in the
// kernel's listen backlog, which is bounded too.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/base/thread_priority.h"

namespace pelhost {

class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(std::size_t threads, std::size_t queue_length);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued (each task closes its connection), then ends the threads.
    void shutdown() override;

    std::size_t ran_inline() const;

private:
    void work();

    const std::size_t queue_length_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t ran_inline_ = 0;
    bool stopping_ = false;
};

}  // namespace pelhost
