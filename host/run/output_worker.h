// The documents' own thread. The poll loop hands over the record each cycle's RoundDone
// published; a device of the plug-in kept here renders it (LoadFromCache and 801) and the
// sink prints it, so polling never waits for rendering, printing or HTTP clients. The queue
// between is bounded: when output falls behind, cycles are dropped and counted, never waited for.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/base/handoff_queue.h"
#include "host/line/report/status_line.h"
#include "host/run/device_setup.h"
#include "host/run/document_sink.h"
#include "host/run/link_counters.h"
#include "host/run/record_document.h"

namespace pelhost {

class LiveState;

// One completed cycle, as it stood when RoundDone published it.
struct CycleJob {
    std::size_t slot = 0;  // which unit: the order add_unit was called in
    std::vector<uint8_t> record;
    LinkCounters counters;
    StatusContext status;  // the status line is written on the output's thread
    std::chrono::steady_clock::time_point at;
    std::chrono::system_clock::time_point wall;
};

class OutputWorker {
public:
    OutputWorker(DocumentSink& sink, LiveState* live, std::size_t capacity);
    ~OutputWorker();
    OutputWorker(const OutputWorker&) = delete;
    OutputWorker& operator=(const OutputWorker&) = delete;

    // A renderer for the next unit, set up as the polled device is. Before start().
    bool add_unit(const norv::PluginLibrary& library, const std::string& plugin, const DeviceConfig& config, int unit,
                  std::string& error);
    void start();

    // Queues the cycle; never blocks. False when nobody reads the documents any more.
    bool post(CycleJob job);
    // Renders and prints what is queued (all of it, or none when `discard`) and ends the thread.
    void finish(bool discard);

    std::size_t dropped() const;

private:
    struct Unit;

    void run();
    void handle(CycleJob& job);
    bool render(Unit& unit, const std::vector<uint8_t>& record, std::string& text);

    DocumentSink& sink_;
    LiveState* live_;
    std::vector<std::unique_ptr<Unit>> units_;
    HandoffQueue<CycleJob> queue_;
    std::thread thread_;
};

}  // namespace pelhost
