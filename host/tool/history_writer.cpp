/*
 * Hands records from the posting thread to a storing thread through a vector guarded by mutex_.
 * post appends and wakes; run swaps the whole vector out and stores it with the lock released, so
 * a slow commit does not block post. finish sets closing_, and the thread ends once the queue is
 * empty.
 */
#include "host/tool/history_writer.h"

#include <cstdio>
#include <utility>

#include "host/tool/say.h"
#include "host/tool/thread_priority.h"

namespace pelhost {

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, std::size_t capacity)
    : store_(std::move(store)), capacity_(capacity), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { finish(); }

void HistoryWriter::post(unsigned int device_id, std::string stored_at, const uint8_t* bytes, std::size_t length) {
    bool first_drop = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Records posted after a failure or during closing are ignored and not counted as dropped.
        if (failed_ || closing_) return;
        if (queue_.size() >= capacity_) {
            // The old count is 0 for the first drop only, so the message is said once a run.
            first_drop = dropped_++ == 0;
        } else {
            queue_.push_back({device_id, std::move(stored_at), std::vector<uint8_t>(bytes, bytes + length)});
        }
    }
    if (first_drop) say("the history store falls behind the polling; records are dropped until it catches up");
    wake_.notify_one();
}

std::optional<std::string> HistoryWriter::take_error() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::optional<std::string> error;
    error.swap(error_);
    return error;
}

std::optional<std::string> HistoryWriter::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
        const std::size_t lost = dropped();
        if (lost > 0) say(std::to_string(lost) + " records were not stored: the history store fell behind");
    }
    return take_error();
}

std::size_t HistoryWriter::dropped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void HistoryWriter::run() {
    yield_to_polling();
    std::vector<PendingRecord> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Closing alone does not end the thread: with records still queued it stores them
            // first and returns on a later round.
            wake_.wait(lock, [this] { return !queue_.empty() || closing_; });
            if (queue_.empty()) return;
            // batch is empty here, cleared after the last store, so the swap leaves an empty queue
            // for post.
            batch.swap(queue_);
        }
        std::string error;
        const bool stored = store_->add_all(batch, error);
        batch.clear();
        if (stored) continue;
        const std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        error_ = error;
        // Nothing will store these any more; failed_ keeps post from filling the queue again.
        queue_.clear();
        return;
    }
}

}  // namespace pelhost
