// The host side of one device: counts what the framework reports, dumps frames and what
// became of them, names refused requests, stores history, and tells the poll loop what
// happened during one call into the device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/run/link_counters.h"
#include "standin/host_link.h"

namespace pelhost {

class HistoryWriter;

// What the device did during the last call the poll loop made into it.
struct DeviceEvents {
    bool request_sent = false;
    bool published = false;
    std::optional<norv::rtu::Verdict> verdict;  // the last answer check
};

class ToolLink : public NorvHostLink {
public:
    ToolLink(bool dump, unsigned int device_id, int timeout_ms)
        : dump_(dump), device_id_(device_id), timeout_ms_(timeout_ms) {}

    // Where the records the device saves go; none: not stored.
    void set_history(HistoryWriter* history) { history_ = history; }

    void on_sent(const uint8_t* frame, std::size_t length) override;
    void on_checked(const norv::rtu::Check& check) override;
    void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override;
    void on_history(const uint8_t* data, unsigned int length) override;

    void on_received(const uint8_t* bytes, std::size_t length);
    // Call when an exchange has ended: dumps the timeouts it ran into.
    void after_exchange();

    LinkCounters& counters() { return counters_; }
    const LinkCounters& counters() const { return counters_; }
    DeviceEvents take_events();
    // The record the last cycle's RoundDone published.
    const std::vector<uint8_t>& published_record() const { return published_; }

    // A history write that failed, once, for the loop to report.
    std::optional<std::string> take_history_error();
    // A refusal unlike the one reported before, for the loop to report.
    std::optional<std::string> take_new_refusal();

private:
    void note(const std::string& text) const;

    bool dump_;
    HistoryWriter* history_ = nullptr;
    unsigned int device_id_;
    int timeout_ms_;
    LinkCounters counters_;
    DeviceEvents events_;
    std::vector<uint8_t> published_;
    std::vector<uint8_t> request_;  // the last request sent
    std::size_t echo_matched_ = 0;  // bytes since then that repeat it
    bool echo_broken_ = false;
    std::size_t timeouts_noted_ = 0;
    std::string refusal_reported_;
    bool refusal_pending_ = false;
};

}  // namespace pelhost
