#include "host/run/output_worker.h"

#include "host/base/say.h"
#include "host/base/thread_priority.h"
#include "host/live/live_state.h"

namespace pelhost {

struct OutputWorker::Unit {
    int unit = 0;
    RecordRenderer renderer;
    std::string text;  // the last document; kept, so that the next needs no new allocation
};

namespace {

// The document's values, read once for the sink and the live page; null when none of them
// reads values, or when the text is no JSON (`error` says why).
std::shared_ptr<const Json::Value> read_values(const std::string& text, bool wanted, std::string& error) {
    if (!wanted) return nullptr;
    auto parsed = std::make_shared<Json::Value>();
    if (!parse_document(text, *parsed, error)) return nullptr;
    return parsed;
}

}  // namespace

OutputWorker::OutputWorker(DocumentSink& sink, LiveState* live, std::size_t capacity)
    : sink_(sink), live_(live), queue_(capacity) {}

OutputWorker::~OutputWorker() { finish(true); }

bool OutputWorker::add_unit(const norv::PluginLibrary& library, const std::string& plugin, const DeviceConfig& config,
                            int unit, std::string& error) {
    auto added = std::make_unique<Unit>();
    added->unit = unit;
    if (!added->renderer.open(library, plugin, config, error)) return false;
    units_.push_back(std::move(added));
    return true;
}

void OutputWorker::start() {
    thread_ = std::thread([this] { run(); });
}

bool OutputWorker::post(CycleJob job) {
    switch (queue_.put(std::move(job))) {
    case HandoffQueue<CycleJob>::Put::refused: return false;
    case HandoffQueue<CycleJob>::Put::first_drop:
        say("the output falls behind the polling; cycles are dropped until it catches up");
        return true;
    case HandoffQueue<CycleJob>::Put::queued:
    case HandoffQueue<CycleJob>::Put::dropped: return true;
    }
    return true;
}

void OutputWorker::finish(bool discard) {
    queue_.close(discard);
    if (thread_.joinable()) thread_.join();
    const std::size_t lost = dropped();
    if (lost > 0 && !discard) say(std::to_string(lost) + " cycles were not printed: the output fell behind");
}

std::size_t OutputWorker::dropped() const { return queue_.dropped(); }

void OutputWorker::run() {
    yield_to_polling();
    std::vector<CycleJob> jobs;
    const auto tick = sink_.quiet_tick();
    const auto next = [&] {
        if (tick <= std::chrono::milliseconds::zero()) return queue_.take(jobs, 1);
        return queue_.take_until(jobs, 1, std::chrono::steady_clock::now() + tick);
    };
    while (next()) {
        if (jobs.empty()) {
            // No cycle for a tick: the sink may show how long the UPS has been silent.
            if (!sink_.quiet(std::chrono::steady_clock::now())) queue_.give_up();
            continue;
        }
        handle(jobs.front());
        jobs.clear();
    }
}

void OutputWorker::handle(CycleJob& job) {
    Unit& unit = *units_.at(job.slot);
    std::string& text = unit.text;
    if (!render(unit, job.record, text)) return;
    std::string parse_error;
    const auto parsed = read_values(text, live_ != nullptr || sink_.reads_values(), parse_error);
    if (live_) live_->cycle_completed(unit.unit, text, parsed, parse_error, job.counters, job.at, job.wall);
    // The status line is written here, off the poll thread (its local time may mean reading the
    // zone file), and only for a sink that shows it: it is a good part of the thread's work
    // a cycle. The lines at the status interval and at exit are the poll loop's own.
    const std::string status = sink_.shows_status() ? status_line(job.counters, job.status) : std::string();
    if (sink_.take({unit.unit, text, job.counters, status, parsed, parse_error, job.at})) return;
    // Nobody reads the documents any more: the poll loop ends the run at its next post.
    queue_.give_up();
}

bool OutputWorker::render(Unit& unit, const std::vector<uint8_t>& record, std::string& text) {
    std::string error;
    if (unit.renderer.render_text(record.data(), record.size(), text, error)) return true;
    say("unit " + std::to_string(unit.unit) + " " + error);
    return false;
}

}  // namespace pelhost
