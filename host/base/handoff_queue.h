// Between the poll thread, which must never wait, and a helper thread that works through what
// it is handed (documents to print, records to store). Bounded: a full queue drops the item
// and counts it. The poll loop closes it when it is done; the helper gives it up when its work
// can no longer be done, and from then on nothing more is taken in.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

namespace pelhost {

template <class T>
class HandoffQueue {
public:
    enum class Put { queued, first_drop, dropped, refused };

    explicit HandoffQueue(std::size_t capacity) : capacity_(capacity) {}

    // Waits for nothing but the lock. `first_drop` the first time the queue was full.
    Put put(T item) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (given_up_ || closed_) return Put::refused;
            if (items_.size() >= capacity_) return dropped_++ == 0 ? Put::first_drop : Put::dropped;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return Put::queued;
    }

    // Waits for items or the close, and moves up to `most` of them, oldest first, to the end
    // of `out`. False once the queue is closed and empty, or given up.
    bool take(std::vector<T>& out, std::size_t most = std::numeric_limits<std::size_t>::max()) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty() || closed_ || given_up_; });
        if (items_.empty()) return false;
        move_out(out, most);
        return true;
    }

    // As take(), but waits no longer than until `until`: true with nothing moved when the time
    // ran out first.
    template <class Clock, class Duration>
    bool take_until(std::vector<T>& out, std::size_t most, std::chrono::time_point<Clock, Duration> until) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, until, [this] { return !items_.empty() || closed_ || given_up_; });
        if (items_.empty()) return !closed_ && !given_up_;
        move_out(out, most);
        return true;
    }

    // Nothing more is put; take() hands out what is left (nothing when `discard`), then false.
    void close(bool discard) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            if (discard) items_.clear();
        }
        ready_.notify_all();
    }

    // The helper stops: what waits is dropped uncounted, and every later put is refused.
    void give_up() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            given_up_ = true;
            items_.clear();
        }
        ready_.notify_all();
    }

    // Items dropped because the queue was full.
    std::size_t dropped() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

private:
    // Under the lock.
    void move_out(std::vector<T>& out, std::size_t most) {
        const auto end = items_.begin() + static_cast<std::ptrdiff_t>(std::min(most, items_.size()));
        std::move(items_.begin(), end, std::back_inserter(out));
        items_.erase(items_.begin(), end);
    }

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
    bool given_up_ = false;
    std::size_t dropped_ = 0;
};

}  // namespace pelhost
