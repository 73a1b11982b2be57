/*
 * Turns queued cycle records into document text on a thread of its own, so that slow output does
 * not hold up the caller of post(). run() takes jobs from the bounded queue, and handle() renders
 * each through its unit's own device, then passes the text to the live state and the sink. The
 * mutex guards the queue, the drop count and the two end flags, while rendering happens outside
 * it. Units must be added before start(), because the worker reads them without the lock.
 */
#include "host/tool/output_worker.h"

#include <algorithm>
#include <cstdio>

#include "framework/io_control_codes.h"
#include "host/host_link.h"
#include "host/tool/live_state.h"

namespace pelhost {

namespace {

constexpr std::size_t kUpdateTimeOffset = 228;  // the record's 7-byte stamp
constexpr std::size_t kStampSize = 7;
constexpr std::size_t kFirstDocumentBuffer = 64 * 1024;

void say(const std::string& text) { std::fprintf(stderr, "pelmora-host: %s\n", text.c_str()); }

// The stamp as the document writes it: year-month-day hour:minute:second, no leading zeros.
std::string stamp_text(const uint8_t* stamp) {
    // The year is stored low byte first: 208 and 7 give 208 + 7 * 256 = 2000. Even with every byte
    // at 255 the text is 25 characters, so it fits.
    char text[32];
    std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", stamp[0] | (stamp[1] << 8), unsigned{stamp[2]},
                  unsigned{stamp[3]}, unsigned{stamp[4]}, unsigned{stamp[5]}, unsigned{stamp[6]});
    return text;
}

// Keeps the stamp the cache load gave the record: the load stamps the time of the load.
class StampLink : public NorvHostLink {
public:
    void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override {
        (void)data_id, (void)flag;
        // A shorter record has no full stamp, and the previous one then stays in place.
        if (data && length >= kUpdateTimeOffset + kStampSize)
            std::copy_n(data + kUpdateTimeOffset, kStampSize, stamp.begin());
    }
    std::array<uint8_t, kStampSize> stamp{};
};

}  // namespace

// Held by pointer, so the link handed to the device keeps its address when units_ grows. The
// device is declared last and so destroyed before its link.
struct OutputWorker::Unit {
    int unit = 0;
    StampLink link;
    LoadedDevice device;
};

OutputWorker::OutputWorker(DocumentSink& sink, LiveState* live, std::size_t capacity)
    : sink_(sink), live_(live), capacity_(capacity), text_(kFirstDocumentBuffer) {}

OutputWorker::~OutputWorker() { finish(true); }

bool OutputWorker::add_unit(const norv::PluginLibrary& library, const std::string& plugin, const DeviceConfig& config,
                            int unit, std::string& error) {
    auto added = std::make_unique<Unit>();
    added->unit = unit;
    if (!create_device(library, plugin, config, added->link, added->device, error)) return false;
    units_.push_back(std::move(added));
    return true;
}

void OutputWorker::start() {
    thread_ = std::thread([this] { run(); });
}

// False means the sink has refused a document and the caller should stop. A full queue drops the
// new job, keeps the older ones and still returns true.
bool OutputWorker::post(CycleJob job) {
    bool first_drop = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (reader_gone_) return false;
        if (queue_.size() >= capacity_) {
            first_drop = dropped_++ == 0;
        } else {
            queue_.push_back(std::move(job));
        }
    }
    if (first_drop) say("the output falls behind the polling; cycles are dropped until it catches up");
    wake_.notify_one();
    return true;
}

// Without discard the worker empties the queue before it ends; with it, only a job already in hand
// is completed. A repeated call, such as the destructor's, finds nothing left to join.
void OutputWorker::finish(bool discard) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (discard) queue_.clear();
        closing_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    const std::size_t lost = dropped();
    if (lost > 0 && !discard) say(std::to_string(lost) + " cycles were not printed: the output fell behind");
}

std::size_t OutputWorker::dropped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void OutputWorker::run() {
    for (;;) {
        CycleJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return !queue_.empty() || closing_; });
            // Woken with an empty queue means closing_ is set; jobs still queued are handled
            // first.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        handle(job);
    }
}

void OutputWorker::handle(CycleJob& job) {
    Unit& unit = *units_.at(job.slot);
    std::string text;
    if (!render(unit, job.record, text)) return;
    if (live_) live_->cycle_completed(unit.unit, text, job.counters, job.at, job.wall);
    if (sink_.take({unit.unit, text, job.counters, job.status})) return;
    // Nobody reads the documents any more: the poll loop ends the run at its next post.
    const std::lock_guard<std::mutex> lock(mutex_);
    reader_gone_ = true;
    queue_.clear();
}

bool OutputWorker::render(Unit& unit, const std::vector<uint8_t>& record, std::string& text) {
    NorvSPDevice& device = *unit.device.device;
    if (!device.LoadFromCache(record.data(), static_cast<int>(record.size()))) {
        say("unit " + std::to_string(unit.unit) + " refused its own record (" + std::to_string(record.size()) +
            " bytes)");
        return false;
    }
    int out_len = 0;
    for (;;) {
        const int result =
            device.DeviceIoControl(kIoDocumentText, nullptr, 0, text_.data(), static_cast<int>(text_.size()), out_len);
        if (result == 0) break;
        // A failure with out_len above the buffer size asks for more room: 70000 against 65536
        // grows the buffer and tries again. Any other failure is final.
        if (out_len <= static_cast<int>(text_.size())) {
            say("unit " + std::to_string(unit.unit) + " gave no document (I/O control 801 returned " +
                std::to_string(result) + ")");
            return false;
        }
        text_.resize(static_cast<std::size_t>(out_len));
    }
    text.assign(text_.data(), static_cast<std::size_t>(std::max(out_len, 0)));
    // Past a second's turn since the cycle closed, the load's stamp is not the cycle's.
    if (record.size() < kUpdateTimeOffset + kStampSize) return true;
    const uint8_t* own = record.data() + kUpdateTimeOffset;
    if (std::equal(unit.link.stamp.begin(), unit.link.stamp.end(), own)) return true;
    // The quotes make the match cover the whole value; without them a stamp ending in :5 would
    // also match one ending in :58.
    const std::string loaded = "\"" + stamp_text(unit.link.stamp.data()) + "\"";
    const std::size_t at = text.find(loaded);
    if (at != std::string::npos) text.replace(at, loaded.size(), "\"" + stamp_text(own) + "\"");
    return true;
}

}  // namespace pelhost
