#include "host/line/pacing/paced_line.h"

#include <algorithm>
#include <thread>

#include "host/base/stop_signal.h"
#include "rtu/line_speed.h"
#include "rtu/rtu.h"

namespace pelhost {

namespace rtu = norv::rtu;

namespace {

using Clock = PacedLine::Clock;

// The shortest request the framing builds: unit, function, address, quantity, CRC.
constexpr std::size_t kShortestRequest = 8;
// A line that never falls quiet is broken, not busy: past this the request goes out anyway.
constexpr auto kLongestSettle = std::chrono::seconds(30);
// Waits are cut into slices so a stop request is noticed.
constexpr int kReadSliceMs = 100;

Clock::duration seconds(double value) {
    return std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(value));
}

bool is_read(int function) { return function >= 1 && function <= 4; }

}  // namespace

PacedLine::PacedLine(norv::Transport& inner, int baud, LinkCounters& counters, int character_bits)
    : TransportDecorator(inner),
      nominal_char_time_(norv::char_time(baud, character_bits)),
      nominal_char_(seconds(nominal_char_time_)),
      nominal_gap_(seconds(norv::frame_gap(nominal_char_time_))),
      counters_(counters) {}

long PacedLine::write(const uint8_t* data, std::size_t length) {
    // The same request again is a resend after a refused answer or a timeout.
    const bool resend = request_.size() == length && std::equal(data, data + length, request_.begin());
    if (answer_complete() && !resend) {
        discard_held();
        // The device sends its next request from inside the answer's last read. When that
        // read took all the input there was less than a character ago, no byte has had the
        // time to come in whole since: asking the terminal again would cost as much as the
        // rest of this step, and a byte that does come now is sifted like one after the
        // request. Any later, and leftover input is thrown away as ever.
        const bool just_emptied = input_emptied_ && Clock::now() - quiet_from_ < nominal_char_;
        const std::size_t left_over = just_emptied ? 0 : inner_.drain();
        if (left_over > 0) {
            counters_.garbage_bytes += left_over;
            quiet_from_ = Clock::now();
        }
    } else {
        settle();
    }
    // A timed line runs at the framing asked; a pseudo-terminal has no time of its own.
    const bool timed = inner_.char_time() > 0.0;
    const Clock::time_point ready = timed ? quiet_from_ + nominal_gap_ : quiet_from_;
    if (Clock::now() < ready) std::this_thread::sleep_until(ready);
    const long sent = inner_.write(data, length);

    request_.assign(data, data + length);
    in_answer_ = length < kShortestRequest;  // not one of ours: nothing to look for
    answer_length_ = 0;
    answer_bytes_ = 0;
    dropped_ = 0;
    // The write returns once the bytes are queued; the line is busy until they are out.
    quiet_from_ = Clock::now();
    if (timed) quiet_from_ += seconds(nominal_char_time_ * static_cast<double>(length));
    return sent;
}

long PacedLine::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    if (ready_.empty()) {
        const long n = inner_.read(data, capacity, timeout_ms);
        if (n <= 0) return n;
        quiet_from_ = Clock::now();
        const auto count = static_cast<std::size_t>(n);
        input_emptied_ = count < capacity;
        if (in_answer_) {
            answer_bytes_ += count;
            return n;
        }
        // Most often the read begins with the answer, whole or its start: handed on as it was
        // read, with nothing held before it there is nothing to sift out.
        std::size_t length = 0;
        if (held_.empty() && classify(data, count, length) == Start::answer) {
            begin_answer(length, count);
            return n;
        }
        held_.insert(held_.end(), data, data + count);
        sift();
    }
    const std::size_t count = std::min(capacity, ready_.size());
    std::copy_n(ready_.begin(), count, data);
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<long>(count));
    return static_cast<long>(count);
}

std::size_t PacedLine::drain() {
    const std::size_t held = held_.size() + ready_.size();
    held_.clear();
    ready_.clear();
    return held + inner_.drain();
}

// What the bytes (held, or just read) can be the start of, given the request: its answer (normal or
// exception), its echo on a two-wire line, or neither.
PacedLine::Start PacedLine::classify(const uint8_t* b, std::size_t k, std::size_t& answer_length) const {
    const uint8_t unit = request_[0];
    const uint8_t function = request_[1];
    if (b[0] != unit) return Start::garbage;
    if (k < 2) return Start::undecided;
    if (b[1] == (function | 0x80)) {
        // Only a code Modbus defines (1 to 11) makes it an exception: the tail of another
        // master's request (.. 01 84 A0) looks like one from unit 1 to function 4 otherwise.
        if (k < 3) return Start::undecided;
        if (b[2] == 0 || b[2] > 0x0B) return Start::garbage;
        answer_length = rtu::kExceptionLength;
        return Start::answer;
    }
    if (b[1] != function) return Start::garbage;
    if (k < 3) return Start::undecided;
    const std::size_t expected = rtu::expected_answer_length(request_.data());
    if (!is_read(function)) {
        // A write's answer repeats the start of the request, and so does its echo: both go
        // on, and the echo filter above tells them apart.
        if (b[2] != request_[2]) return Start::garbage;
        answer_length = expected;
        return Start::answer;
    }
    const std::size_t data_bytes = expected - rtu::kHeaderLength - 2 - rtu::kChecksumLength;
    if (b[2] == data_bytes) {
        answer_length = expected;
        return Start::answer;
    }
    const std::size_t compared = std::min(k, request_.size());
    if (!std::equal(b, b + compared, request_.begin())) return Start::garbage;
    return k >= request_.size() ? Start::echo : Start::undecided;
}

// Moves held bytes on to the device once it is known what they are; drops those that
// cannot start anything from this unit.
void PacedLine::sift() {
    while (!held_.empty()) {
        std::size_t length = 0;
        switch (classify(held_.data(), held_.size(), length)) {
        case Start::undecided: return;
        case Start::garbage:
            held_.erase(held_.begin());
            ++dropped_;
            ++counters_.garbage_bytes;
            continue;
        case Start::echo: {
            const auto end = held_.begin() + static_cast<long>(request_.size());
            ready_.insert(ready_.end(), held_.begin(), end);
            held_.erase(held_.begin(), end);
            continue;
        }
        case Start::answer:
            begin_answer(length, held_.size());
            ready_.insert(ready_.end(), held_.begin(), held_.end());
            held_.clear();
            return;
        }
    }
}

// The answer, `length` bytes long, begins with the `delivered` bytes going to the device now.
void PacedLine::begin_answer(std::size_t length, std::size_t delivered) {
    in_answer_ = true;
    answer_length_ = length;
    answer_bytes_ = delivered;
    if (dropped_ > 0) ++counters_.resynced;
}

bool PacedLine::answer_complete() const { return request_.empty() || (in_answer_ && answer_bytes_ >= answer_length_); }

// Before a resend, or after a request without a complete answer: wait until the line has
// been quiet for a frame gap and the time the rest of the longest answer still possible
// takes, throwing away everything that arrives meanwhile, the late answer included.
void PacedLine::settle() {
    const std::size_t longest =
        in_answer_ ? answer_length_
                   : std::max<std::size_t>(rtu::expected_answer_length(request_.data()), rtu::kExceptionLength);
    const std::size_t rest = longest > answer_bytes_ ? longest - answer_bytes_ : 0;
    const Clock::duration quiet =
        seconds(norv::frame_gap(nominal_char_time_) + nominal_char_time_ * static_cast<double>(rest));

    discard_held();
    std::size_t thrown = inner_.drain();
    const Clock::time_point give_up = Clock::now() + kLongestSettle;
    Clock::time_point quiet_until = Clock::now() + quiet;
    uint8_t buffer[512];
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= quiet_until || now >= give_up || stop_requested()) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(quiet_until - now).count();
        const long n = inner_.read(buffer, sizeof(buffer), static_cast<int>(std::min<long long>(left, kReadSliceMs)));
        if (n < 0) break;  // the line is gone; the write will say so
        if (n > 0) {
            thrown += static_cast<std::size_t>(n);
            quiet_until = Clock::now() + quiet;
        }
    }
    counters_.garbage_bytes += thrown;
    quiet_from_ = Clock::time_point{};  // quiet for longer than any frame gap
}

void PacedLine::discard_held() {
    counters_.garbage_bytes += held_.size() + ready_.size();
    held_.clear();
    ready_.clear();
}

}  // namespace pelhost
