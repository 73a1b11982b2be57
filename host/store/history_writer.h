// The history store's own thread. The device saves a record from inside its cycle close, on
// the poll thread; a SQLite commit can take milliseconds on a slow card, and a reader can hold
// the file for longer, so the record is only queued there, stamped with the time it was
// saved. This thread stores what has queued up in one transaction at a time. The queue is
// bounded: a store that falls behind for good loses records, counted and said, never the poll
// loop's time. The first failure stops the storing; the poll loop asks for it and ends the run.
//
// With a keep (--history-keep), after each store the records more than the keep older than
// the newest just stored go, oldest first in the order stored, at most HistoryStore::kDeleteBatch
// a transaction, and the records that came meanwhile are stored between two of them. Once the
// run has ended, one more such transaction at most: a first run that finds years to delete
// leaves the rest to the next one rather than hold up its end. The events go the same way as
// the records: queued with them, stored in the same transactions, and deleted past the keep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "host/base/handoff_queue.h"
#include "host/store/history_store.h"

namespace pelhost {

class HistoryWriter {
public:
    // About a megabyte of records: at a cycle a second, over an hour of a stalled store.
    static constexpr std::size_t kDefaultCapacity = 4096;

    explicit HistoryWriter(std::unique_ptr<HistoryStore> store, std::size_t capacity = kDefaultCapacity,
                           std::optional<std::chrono::milliseconds> keep = std::nullopt);
    // Stores what is still queued.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Queues one record; waits for nothing but the queue's lock.
    void post(unsigned int device_id, WallClock::time_point saved_at, const uint8_t* bytes, std::size_t length);
    // Queues one event, in the same queue: with a stalled store it may be dropped as records are.
    void post_event(unsigned int device_id, const UnitEvent& event);
    // The first failure to store, once.
    std::optional<std::string> take_error();
    // Stores everything queued and ends the thread; then the failure not yet taken, if any.
    std::optional<std::string> finish();

    std::size_t dropped() const;

private:
    using Pending = std::variant<PendingRecord, PendingEvent>;

    void run();
    bool store(std::vector<Pending>& batch);
    bool delete_old();
    void fail(const std::string& error);

    std::unique_ptr<HistoryStore> store_;
    std::optional<std::chrono::milliseconds> keep_;
    std::optional<std::int64_t> newest_ms_;  // of the records stored last, this thread's own
    HandoffQueue<Pending> queue_;
    std::mutex error_mutex_;
    std::optional<std::string> error_;  // the first failure, until taken
    std::thread thread_;                // last: started once the rest is in place
};

}  // namespace pelhost
