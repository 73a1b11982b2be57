/*
 * Callbacks from the device fill two records: counters that keep running, and events that
 * take_events hands over and clears. The poll loop has to take the events after each call into the
 * device, or those of several calls run together.
 */
#include "host/tool/tool_link.h"

#include <cstdio>

#include "host/tool/clock_text.h"
#include "host/tool/frame_dump.h"
#include "host/tool/history_store.h"

namespace pelhost {

void ToolLink::on_sent(const uint8_t* frame, std::size_t length) {
    ++counters_.sent;
    events_.request_sent = true;
    if (dump_) std::fprintf(stderr, "%s\n", dump_line(Direction::sent, frame, length).c_str());
}

void ToolLink::on_received(const uint8_t* bytes, std::size_t length) {
    if (dump_) std::fprintf(stderr, "%s\n", dump_line(Direction::received, bytes, length).c_str());
}

void ToolLink::on_checked(const norv::rtu::Check& check) {
    using norv::rtu::Verdict;
    events_.verdict = check.verdict;
    switch (check.verdict) {
    case Verdict::ok: ++counters_.answered; break;
    case Verdict::exception: ++counters_.exceptions; break;
    case Verdict::bad_crc: ++counters_.crc_errors; break;
    case Verdict::bad_length:
    case Verdict::bad_unit:
    case Verdict::bad_function:
    case Verdict::bad_count: ++counters_.rejected; break;
    }
    // An exception is still an answer from the unit, so it renews the last-answer times; a damaged
    // or mismatched one does not.
    if (check.verdict == Verdict::ok || check.verdict == Verdict::exception) {
        counters_.last_answer = std::chrono::steady_clock::now();
        counters_.last_answer_wall = WallClock::now();
    }
}

void ToolLink::on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) {
    (void)data_id, (void)data, (void)length, (void)flag;
    ++counters_.cycles;
    events_.published = true;
}

void ToolLink::on_history(const uint8_t* data, unsigned int length) {
    if (!history_) return;
    std::string error;
    // Each record is still tried after a failure, but only the first error is kept: the flag stays
    // set, so a failing store is reported once and not on each record.
    if (!history_->add(device_id_, utc_stamp_text(WallClock::now()), data, length, error) &&
        !history_error_reported_) {
        history_error_ = error;
        history_error_reported_ = true;
    }
}

DeviceEvents ToolLink::take_events() {
    DeviceEvents events = events_;
    events_ = DeviceEvents{};
    return events;
}

std::optional<std::string> ToolLink::take_history_error() {
    std::optional<std::string> error;
    // The swap leaves the member empty, so the next call returns nothing.
    error.swap(history_error_);
    return error;
}

}  // namespace pelhost
