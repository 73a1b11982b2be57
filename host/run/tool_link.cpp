/*
 * Turns the device's callbacks into counters, one-shot events and, when dumping is on, lines on
 * stderr. The last request is kept from its sending on, because both the echo check and the
 * wording of a refusal need it. Callers poll the results with the take_ methods, which clear what
 * they hand out.
 */
#include "host/run/tool_link.h"

#include <cstdio>

#include "host/base/clock_text.h"
#include "host/line/report/frame_dump.h"
#include "host/store/history_writer.h"

namespace pelhost {

void ToolLink::note(const std::string& text) const {
    if (dump_) std::fprintf(stderr, "%s ! %s\n", time_of_day_text(WallClock::now()).c_str(), text.c_str());
}

// Writes one note for each timeout counted since the last call: with 2 noted and 4 counted, two
// notes follow. While listening, the backlog is marked as noted, so it does not surface later.
void ToolLink::after_exchange() {
    // A device that listens waits for another master's request: no wait of its is a timeout.
    if (counters_.listening) timeouts_noted_ = counters_.timeouts;
    for (; timeouts_noted_ < counters_.timeouts; ++timeouts_noted_)
        note("no answer within " + std::to_string(timeout_ms_) + " ms");
}

void ToolLink::on_sent(const uint8_t* frame, std::size_t length) {
    after_exchange();  // a resend follows a timeout
    events_.request_sent = true;
    request_.assign(frame, frame + length);
    // Listening, the request was held back, not sent; the line dumps what it heard.
    if (counters_.listening) return;
    // The echo check starts afresh with each request sent.
    ++counters_.sent;
    echo_matched_ = 0;
    echo_broken_ = false;
    if (dump_) std::fprintf(stderr, "%s\n", dump_line(Direction::sent, frame, length).c_str());
}

void ToolLink::on_received(const uint8_t* bytes, std::size_t length) {
    counters_.received_bytes += length;
    if (counters_.listening) return;
    // Compares what arrives first after a request with the request itself, across chunks: an
    // 8-byte request echoed as 3 and then 5 bytes resumes at index 3. One differing byte ends the
    // check until the next request.
    for (std::size_t i = 0; i < length && !echo_broken_ && echo_matched_ < request_.size(); ++i) {
        if (bytes[i] != request_[echo_matched_])
            echo_broken_ = true;
        else if (++echo_matched_ == request_.size())
            counters_.echo_seen = true;
    }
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
    // An exception is also a well-formed reply from the unit, so it counts as a sign of life.
    if (check.verdict == Verdict::ok || check.verdict == Verdict::exception) {
        counters_.last_answer = std::chrono::steady_clock::now();
        counters_.last_answer_wall = WallClock::now();
    }
    if (check.verdict == Verdict::exception) {
        counters_.last_refusal = norv::rtu::describe_exception(check.exception_code, request_.data(), request_.size());
        // A refusal worded like the one last handed out is not news; a different one is.
        refusal_pending_ = counters_.last_refusal != refusal_reported_;
        note(counters_.last_refusal);
    } else if (check.verdict != Verdict::ok) {
        note(std::string("answer refused: ") + norv::rtu::verdict_text(check.verdict));
    }
}

void ToolLink::on_publish(int data_id, const uint8_t* data, unsigned int length, bool flag) {
    (void)data_id, (void)flag;
    // Without data the previous record stays, but the cycle still counts.
    if (data) published_.assign(data, data + length);
    ++counters_.cycles;
    events_.published = true;
}

// Called from inside the device's cycle close: the record is stamped now and stored, its time
// written out, by the history's own thread.
void ToolLink::on_history(const uint8_t* data, unsigned int length) {
    if (history_ && data) history_->post(device_id_, WallClock::now(), data, length);
}

DeviceEvents ToolLink::take_events() {
    // Copy and reset, so an event is seen by one taker only; perform_write also uses this to
    // discard old ones.
    DeviceEvents events = events_;
    events_ = DeviceEvents{};
    return events;
}

std::optional<std::string> ToolLink::take_history_error() { return history_ ? history_->take_error() : std::nullopt; }

std::optional<std::string> ToolLink::take_new_refusal() {
    if (!refusal_pending_) return std::nullopt;
    refusal_pending_ = false;
    // Remembered so that on_checked can tell a repeat from a new refusal.
    refusal_reported_ = counters_.last_refusal;
    return refusal_reported_;
}

}  // namespace pelhost
