// The host side of the device: counts what the framework reports, dumps frames, stores
// history, and tells the poll loop what happened during one call into the device.
#pragma once

#include <optional>
#include <string>

#include "host/host_link.h"
#include "host/tool/link_counters.h"

namespace pelhost {

class HistoryStore;

// What the device did during the last call the poll loop made into it.
struct DeviceEvents {
    bool request_sent = false;
    bool published = false;
    std::optional<norv::rtu::Verdict> verdict;  // the last answer check
};

class ToolLink : public NorvHostLink {
public:
    ToolLink(bool dump, unsigned int device_id) : dump_(dump), device_id_(device_id) {}

    // Where the records the device saves go; none: not stored.
    void set_history(HistoryStore* history) { history_ = history; }

    void on_sent(const uint8_t* frame, std::size_t length) override;
    void on_checked(const norv::rtu::Check& check) override;
    void on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) override;
    void on_history(const uint8_t* data, unsigned int length) override;

    void on_received(const uint8_t* bytes, std::size_t length);

    LinkCounters& counters() { return counters_; }
    DeviceEvents take_events();

    // A history write that failed, once, for the loop to report.
    std::optional<std::string> take_history_error();

private:
    bool dump_;
    HistoryStore* history_ = nullptr;
    unsigned int device_id_;
    LinkCounters counters_;
    DeviceEvents events_;
    std::optional<std::string> history_error_;
    bool history_error_reported_ = false;
};

}  // namespace pelhost
