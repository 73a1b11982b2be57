#include "host/store/history_writer.h"

#include <utility>

#include "host/base/say.h"
#include "host/base/thread_priority.h"

namespace pelhost {

HistoryWriter::HistoryWriter(std::unique_ptr<HistoryStore> store, std::size_t capacity)
    : store_(std::move(store)), queue_(capacity), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { finish(); }

void HistoryWriter::post(unsigned int device_id, WallClock::time_point saved_at, const uint8_t* bytes,
                         std::size_t length) {
    const auto put = queue_.put({device_id, saved_at, std::vector<uint8_t>(bytes, bytes + length)});
    if (put == HandoffQueue<PendingRecord>::Put::first_drop)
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
    std::vector<PendingRecord> batch;
    while (queue_.take(batch)) {
        std::string error;
        const bool stored = store_->add_all(batch, error);
        batch.clear();
        if (stored) continue;
        {
            const std::lock_guard<std::mutex> lock(error_mutex_);
            error_ = error;
        }
        queue_.give_up();
        return;
    }
}

}  // namespace pelhost
