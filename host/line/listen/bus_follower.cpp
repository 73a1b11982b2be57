#include "host/line/listen/bus_follower.h"

#include <algorithm>

#include "rtu/line_speed.h"
#include "rtu/rtu.h"

namespace pelhost {

namespace rtu = norv::rtu;

namespace {

// A serial adapter hands bytes over in bursts (a USB one every few milliseconds): a frame
// begun is only over once the line has been quiet this much longer than a frame gap.
constexpr auto kAdapterLatency = std::chrono::milliseconds(40);
constexpr uint8_t kHighestUnit = 247;
// Unanswered requests kept: the last one, and one of another unit's in front of it.
constexpr std::size_t kPendingKept = 2;

BusFollower::Clock::duration seconds(double value) {
    return std::chrono::ceil<BusFollower::Clock::duration>(std::chrono::duration<double>(value));
}

bool crc_ok(const uint8_t* frame, std::size_t length) {
    if (length < 4) return false;
    const uint16_t crc = rtu::crc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

bool is_read(int function) { return function >= 1 && function <= 4; }
bool is_single_write(int function) { return function == 5 || function == 6; }
bool is_multiple_write(int function) { return function == 15 || function == 16; }
bool is_known(int function) { return is_read(function) || is_single_write(function) || is_multiple_write(function); }

}  // namespace

BusFollower::BusFollower(double char_time)
    : frame_gap_(seconds(norv::frame_gap(char_time))), frame_end_(frame_gap_ + kAdapterLatency) {}

void BusFollower::feed(const uint8_t* bytes, std::size_t length, Clock::time_point at) {
    if (length == 0) return;
    // What came before a long silence has ended, whatever follows.
    if (!buffer_.empty() && at - last_byte_ >= frame_end_) cut(true);
    // Marked with nothing held too: a noise run already heard ends there.
    if (at - last_byte_ >= frame_gap_) silences_.push_back(buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    last_byte_ = at;
    cut(false);
}

void BusFollower::idle(Clock::time_point now) {
    if (!buffer_.empty() && now - last_byte_ >= frame_end_) cut(true);
}

HeardFrame BusFollower::take_frame() {
    HeardFrame frame = std::move(heard_.front());
    heard_.pop_front();
    return frame;
}

// `ended`: no byte will join the ones held; whatever they are, they are settled now.
void BusFollower::cut(bool ended) {
    while (!buffer_.empty())
        if (cut_one(ended) == Cut::wait) return;
}

BusFollower::Cut BusFollower::cut_one(bool ended) {
    const std::vector<Shape> candidates = shapes();
    const std::size_t size = buffer_.size();
    bool waiting = false;  // a shape tried earlier may still come whole
    for (const Shape& shape : candidates) {
        if (shape.length == 0 || shape.length > size) {
            waiting = waiting || !ended;
            continue;
        }
        if (!crc_ok(buffer_.data(), shape.length)) continue;
        // A sound frame; taken unless a likelier one is still coming and no silence ends it here.
        if (waiting && !silence_before(shape.length)) return Cut::wait;
        emit(shape.kind, shape.length);
        return Cut::frame;
    }
    if (waiting) return Cut::wait;
    // Nothing fits. A sound shape that ends where the line fell silent, or where the bytes end,
    // is a frame garbled on the way; otherwise the first byte starts no frame.
    for (const Shape& shape : candidates) {
        if (shape.length == 0 || shape.length > size) continue;
        if (silence_before(shape.length) || (ended && shape.length == size)) {
            emit(HeardKind::crc_error, shape.length);
            return Cut::broken;
        }
        // Whether the line falls silent right after these bytes decides.
        if (!ended && shape.length == size) return Cut::wait;
        break;
    }
    emit(HeardKind::noise, 1);
    return Cut::broken;
}

// The frames the held bytes can be the start of, the likelier first.
std::vector<BusFollower::Shape> BusFollower::shapes() const {
    const std::size_t size = buffer_.size();
    const uint8_t unit = buffer_[0];
    if (unit > kHighestUnit) return {};
    if (size < 2) return {{HeardKind::request, 0}};
    const int function = buffer_[1];
    const bool awaited = answers_pending(unit, static_cast<uint8_t>(function & 0x7F));
    if ((function & 0x80) != 0) {
        if (unit == 0 || !is_known(function & 0x7F)) return {};
        return {{HeardKind::answer, static_cast<std::size_t>(rtu::kExceptionLength)}};
    }
    if (is_read(function)) {
        if (unit == 0) return {};  // reads are never broadcast
        const Shape request{HeardKind::request, 8};
        // An answer's byte count is never 0.
        if (size >= 3 && buffer_[2] == 0) return {request};
        const Shape answer{HeardKind::answer, size >= 3 ? 5u + buffer_[2] : 0u};
        if (awaited) return {answer, request};
        return {request, answer};
    }
    if (is_single_write(function)) return {{awaited ? HeardKind::answer : HeardKind::request, 8}};
    if (is_multiple_write(function)) {
        const Shape request{HeardKind::request, size >= 7 ? 9u + buffer_[6] : 0u};
        const Shape answer{HeardKind::answer, 8};
        if (awaited) return {answer, request};
        return {request, answer};
    }
    return {};
}

// A request heard lately and still unanswered went to `unit` with `function`.
bool BusFollower::answers_pending(uint8_t unit, uint8_t function) const {
    return std::any_of(pending_.begin(), pending_.end(), [&](const std::vector<uint8_t>& request) {
        return request[0] == unit && request[1] == function;
    });
}

void BusFollower::forget_pending(uint8_t unit) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const std::vector<uint8_t>& request) { return request[0] == unit; }),
                   pending_.end());
}

bool BusFollower::silence_before(std::size_t position) const {
    return std::find(silences_.begin(), silences_.end(), position) != silences_.end();
}

void BusFollower::emit(HeardKind kind, std::size_t length) {
    const auto end = buffer_.begin() + static_cast<std::ptrdiff_t>(length);
    if (kind == HeardKind::noise && !heard_.empty() && heard_.back().kind == HeardKind::noise && !silence_before(0)) {
        // Noise goes out in runs, not byte by byte.
        heard_.back().bytes.insert(heard_.back().bytes.end(), buffer_.begin(), end);
    } else {
        HeardFrame frame{kind, std::vector<uint8_t>(buffer_.begin(), end), {}};
        const uint8_t unit = frame.bytes[0];
        const uint8_t function = frame.bytes.size() > 1 ? static_cast<uint8_t>(frame.bytes[1] & 0x7F) : 0;
        switch (kind) {
        case HeardKind::request:
            // A broadcast is never answered. A request of another unit's may come between a
            // request and its answer (another master that does not wait its turn): the one in
            // front of it is still awaited, an older one no more.
            if (unit == 0) break;
            forget_pending(unit);
            pending_.push_back(frame.bytes);
            if (pending_.size() > kPendingKept) pending_.erase(pending_.begin());
            break;
        case HeardKind::answer:
            for (const std::vector<uint8_t>& request : pending_)
                if (request[0] == unit && request[1] == function) frame.request = request;
            forget_pending(unit);
            break;
        case HeardKind::crc_error:
            // The answer awaited came garbled: the master asks again, or moves on.
            if (answers_pending(unit, function)) forget_pending(unit);
            break;
        case HeardKind::noise: break;
        }
        heard_.push_back(std::move(frame));
    }
    buffer_.erase(buffer_.begin(), end);
    std::vector<std::size_t> kept;
    for (std::size_t at : silences_)
        if (at >= length) kept.push_back(at - length);
    silences_ = std::move(kept);
}

}  // namespace pelhost
