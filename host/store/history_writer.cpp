/*
 * Moves records and events off the poll thread and into SQLite. post and post_event put both kinds
 * into one bounded queue; on the writer's own thread, run takes what has gathered, store writes it
 * as one transaction, and delete_old then trims what lies past the keep. The poll side and this
 * thread share the queue and the error under error_mutex_; newest_ms_ belongs to this thread alone
 * and needs no lock. A failure in either step ends the loop.
 */
#include "host/store/history_writer.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "host/base/say.h"
#include "host/base/thread_priority.h"

namespace pelhost {

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, std::size_t capacity,
                             std::optional<std::chrono::milliseconds> keep)
    : store_(std::move(store)), keep_(keep), queue_(capacity), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { finish(); }

void HistoryWriter::post(unsigned int device_id, WallClock::time_point saved_at, const uint8_t* bytes,
                         std::size_t length) {
    // The bytes are copied here, so the caller may reuse its buffer as soon as post returns.
    const auto put = queue_.put(PendingRecord{device_id, saved_at, std::vector<uint8_t>(bytes, bytes + length)});
    if (put == HandoffQueue<Pending>::Put::first_drop)
        say("the history store falls behind the polling; records are dropped until it catches up");
}

void HistoryWriter::post_event(unsigned int device_id, const UnitEvent& event) {
    const auto put = queue_.put(PendingEvent{device_id, event});
    if (put == HandoffQueue<Pending>::Put::first_drop)
        say("the history store falls behind the polling; records are dropped until it catches up");
}

std::optional<std::string> HistoryWriter::take_error() {
    const std::lock_guard<std::mutex> lock(error_mutex_);
    std::optional<std::string> error;
    error.swap(error_);
    return error;
}

std::optional<std::string> HistoryWriter::finish() {
    queue_.close(false);
    // False once the thread has been joined, so the destructor's call after an explicit finish
    // neither joins twice nor repeats the message about lost records.
    if (thread_.joinable()) {
        thread_.join();
        const std::size_t lost = dropped();
        if (lost > 0) say(std::to_string(lost) + " records were not stored: the history store fell behind");
    }
    return take_error();
}

std::size_t HistoryWriter::dropped() const { return queue_.dropped(); }

void HistoryWriter::run() {
    yield_to_polling();
    std::vector<Pending> batch;
    while (queue_.take(batch)) {
        if (!store(batch)) return;
        if (keep_ && !delete_old()) return;
    }
}

bool HistoryWriter::store(std::vector<Pending>& batch) {
    std::vector<PendingRecord> records;
    std::vector<PendingEvent> events;
    // Splits the mixed batch by kind; order is kept within each kind, but not between records and
    // events.
    for (Pending& pending : batch) {
        if (auto* record = std::get_if<PendingRecord>(&pending))
            records.push_back(std::move(*record));
        else
            events.push_back(std::move(std::get<PendingEvent>(pending)));
    }
    std::string error;
    const bool stored = store_->add_all(records, events, error);
    // The newest of this batch, not of the run: after a wall clock set far ahead and back
    // again, the records of the present are not taken for old ones. Events alone (the link
    // lost, no records coming) move the keep on too.
    std::optional<std::int64_t> newest;
    const auto take = [&](WallClock::time_point at) {
        const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        // The first time seen is compared with itself, so a time before 1970, which is negative,
        // is kept as it is.
        newest = std::max(newest.value_or(ms), ms);
    };
    for (const PendingRecord& record : records) take(record.saved_at);
    for (const PendingEvent& event : events) take(event.event.at);
    if (newest) newest_ms_ = newest;
    batch.clear();
    if (!stored) fail(error);
    return stored;
}

bool HistoryWriter::delete_old() {
    std::vector<Pending> batch;
    if (newest_ms_) {
        // Events are few (a handful an outage): those past the keep go at once.
        std::string error;
        // A full batch means more may be left: 1200 old events go as 500, 500 and 200, and the
        // third pass ends the loop.
        std::size_t deleted = 0;
        do {
            if (!store_->delete_older_events(*newest_ms_ - keep_->count(), HistoryStore::kDeleteBatch, deleted,
                                             error)) {
                fail(error);
                return false;
            }
        } while (deleted == HistoryStore::kDeleteBatch);
    }
    for (;;) {
        if (!newest_ms_) return true;
        // Worked out anew each round, since the store below may have moved newest_ms_. With the
        // newest at 10000000 and a keep of 3600000, records before 6400000 go; one at exactly
        // 6400000 stays.
        const std::int64_t before = *newest_ms_ - keep_->count();
        const auto first = store_->first_stored_ms();
        if (!first || *first >= before) return true;
        std::string error;
        std::size_t deleted = 0;
        if (!store_->delete_older(before, HistoryStore::kDeleteBatch, deleted, error)) {
            fail(error);
            return false;
        }
        // Without this, a first record that stays put would keep the loop going round for good.
        if (deleted == 0) return true;
        // What came meanwhile goes in first; once the run has ended, the rest waits for the next.
        if (!queue_.take_until(batch, std::numeric_limits<std::size_t>::max(), std::chrono::steady_clock::now()))
            return true;
        if (!batch.empty() && !store(batch)) return false;
    }
}

// The error is in place before the queue gives up, and the inner block lets go of error_mutex_
// before the queue is touched.
void HistoryWriter::fail(const std::string& error) {
    {
        const std::lock_guard<std::mutex> lock(error_mutex_);
        error_ = error;
    }
    queue_.give_up();
}

}  // namespace pelhost
