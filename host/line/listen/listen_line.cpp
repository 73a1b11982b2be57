/*
 * Holds the device's request in memory and satisfies its reads from traffic overheard on the inner
 * transport. Bytes read there go to the follower, which cuts them into frames; hear() takes those
 * frames one by one, counts them and moves the answer paired with the held request into ready_,
 * from which read() serves the caller. A write must therefore come before the answer it is meant
 * to get. The same frames feed the tallies of noise, silence and repeated requests that diagnose()
 * turns into messages after each inner read that did not fail.
 */
#include "host/line/listen/listen_line.h"

#include <algorithm>
#include <cstdio>

#include "host/base/clock_text.h"
#include "host/base/say.h"
#include "host/line/report/frame_dump.h"
#include "rtu/line_speed.h"
#include "rtu/rtu.h"

namespace pelhost {

namespace {

// Noise bytes in a row that no line in working order carries between two frames.
constexpr std::size_t kNoiseToSay = 64;
// A master that asked the same request this often since the device's last cycle has gone
// round at least twice without asking what the device reads.
constexpr int kRoundsToSay = 3;
// Requests named when saying so.
constexpr std::size_t kRequestsNamed = 6;

// Fractions are cut off, not rounded: 2.9 s is said as 2.
long long whole_seconds(ListenLine::Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

}  // namespace

// The character time sets the silences by which the follower ends frames. started_ stands in for
// the last byte heard until a first one arrives.
ListenLine::ListenLine(norv::Transport& inner, int baud, int character_bits, LinkCounters& counters,
                       const ListenSetup& setup)
    : TransportDecorator(inner),
      follower_(norv::char_time(baud, character_bits)),
      counters_(counters),
      setup_(setup),
      started_(Clock::now()) {
    counters_.listening = true;
}

// Reports the whole length as written, so the caller goes on to read. A new request replaces one
// still unanswered.
long ListenLine::write(const uint8_t* data, std::size_t length) {
    wanted_.assign(data, data + length);
    // wanted_ is emptied once answered; this copy stays, so diagnose() can still name the request.
    asked_ = wanted_;
    return static_cast<long>(length);
}

// Makes at most one inner read per call, so 0 means no matching answer is complete yet, even if
// bytes did arrive. A negative result is passed on before the follower or the diagnosis is
// touched.
long ListenLine::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    // hear() stops at the answer it takes, so frames queued behind that one are still to be
    // compared, now with the latest request.
    if (ready_.empty()) hear();
    if (ready_.empty()) {
        uint8_t buffer[512];
        const long n = inner_.read(buffer, sizeof(buffer), timeout_ms);
        if (n < 0) return n;
        const auto now = Clock::now();
        if (n > 0) {
            // Must run before last_heard_ is overwritten, as the length of the silence is measured
            // from the old value.
            if (heard_any_ && silence_said_)
                say("heard " + describe() + " again after " + std::to_string(whole_seconds(now - last_heard_)) +
                    " s of silence");
            heard_any_ = true;
            silence_said_ = false;
            last_heard_ = now;
            follower_.feed(buffer, static_cast<std::size_t>(n), now);
        } else {
            // Without this a frame cut short would stay held until more bytes came.
            follower_.idle(now);
        }
        hear();
        diagnose(now);
    }
    // A short capacity splits the answer: with 85 bytes ready and room for 3, 82 remain, and the
    // next call serves them without touching the line.
    const std::size_t count = std::min(capacity, ready_.size());
    std::copy_n(ready_.begin(), count, data);
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<long>(count);
}

// Takes the frames cut so far, up to the answer the device waits for.
void ListenLine::hear() {
    while (ready_.empty() && follower_.has_frame()) {
        const HeardFrame frame = follower_.take_frame();
        const uint8_t* bytes = frame.bytes.data();
        const std::size_t length = frame.bytes.size();
        if (frame.kind != HeardKind::noise) noise_run_ = 0;
        switch (frame.kind) {
        case HeardKind::request: {
            ++counters_.requests_heard;
            if (setup_.dump) std::fprintf(stderr, "%s\n", dump_line(Direction::sent, bytes, length).c_str());
            break;
        }
        case HeardKind::answer:
            ++counters_.answers_heard;
            if (setup_.dump) std::fprintf(stderr, "%s\n", dump_line(Direction::received, bytes, length).c_str());
            // The same exchange heard again: the master has gone round (a request asked again
            // unanswered is only a resend).
            if (!frame.request.empty()) {
                // Has to precede the increment, which inserts the key and would make every request
                // look already listed.
                if (rounds_.count(frame.request) == 0) heard_order_.push_back(frame.request);
                ++rounds_[frame.request];
            }
            // The emptiness test matters: an answer with no request in front of it carries an
            // empty one, which would equal an empty wanted_.
            if (!wanted_.empty() && frame.request == wanted_) {
                ++counters_.taken;
                ready_ = frame.bytes;
                // A repeat of the same answer is then skipped until the device writes again.
                wanted_.clear();
                note("taken");
            } else {
                ++counters_.skipped;
                note("skipped: " + skip_reason(frame));
            }
            break;
        case HeardKind::crc_error:
            ++counters_.crc_errors;
            if (setup_.dump) std::fprintf(stderr, "%s\n", dump_line(Direction::received, bytes, length).c_str());
            note("bad CRC");
            break;
        case HeardKind::noise:
            // One run can arrive as several noise frames over successive reads, so only the first
            // sets the start time.
            if (noise_run_ == 0) noise_since_ = Clock::now();
            noise_run_ += length;
            counters_.garbage_bytes += length;
            if (setup_.dump) std::fprintf(stderr, "%s\n", dump_line(Direction::received, bytes, length).c_str());
            note(std::to_string(length) + (length == 1 ? " byte" : " bytes") + " that form no frame");
            break;
        }
        if (frame.kind != HeardKind::noise) noise_said_ = false;
    }
}

void ListenLine::note(const std::string& text) const {
    if (setup_.dump) std::fprintf(stderr, "%s ! %s\n", time_of_day_text(WallClock::now()).c_str(), text.c_str());
}

// The order of the tests counts: request[0] may be read only once the request is known not to be
// empty, and the last text needs a request still waiting.
std::string ListenLine::skip_reason(const HeardFrame& answer) const {
    if (answer.request.empty()) return "no request heard in front of it";
    if (answer.request[0] != setup_.unit) return "unit " + std::to_string(answer.request[0]);
    if (wanted_.empty()) return "nothing asked";
    return "unit " + std::to_string(setup_.unit) + " asks " +
           norv::rtu::describe_request(wanted_.data(), wanted_.size());
}

// "read input registers 30000+40", "... of unit 2" for another unit's.
std::string ListenLine::describe_heard(const std::vector<uint8_t>& request) const {
    std::string text = norv::rtu::describe_request(request.data(), request.size());
    if (request[0] != setup_.unit) text += " of unit " + std::to_string(request[0]);
    return text;
}

// Each message has its own flag, so a lasting trouble is said once; the flag is cleared when
// bytes, a frame or a new cycle arrive.
void ListenLine::diagnose(Clock::time_point now) {
    const std::string& port = describe();
    const auto quiet = now - (heard_any_ ? last_heard_ : started_);
    if (!silence_said_ && quiet >= setup_.quiet_after) {
        silence_said_ = true;
        const std::string seconds = std::to_string(whole_seconds(quiet));
        if (heard_any_)
            say("nothing heard on " + port + " for " + seconds + " s: the master has stopped polling, or the adapter " +
                "has lost the pair");
        else
            say("nothing heard on " + port + " for " + seconds +
                " s: check that a master polls the UPS, that the adapter is on the pair (A/B, swap them) and the line "
                "speed (--baud)");
    }

    // Either limit is enough: 64 bytes at once, or a run of just 3 that no frame has followed for
    // quiet_after.
    if (!noise_said_ && noise_run_ > 0 && (noise_run_ >= kNoiseToSay || now - noise_since_ >= setup_.quiet_after)) {
        noise_said_ = true;
        say("bytes on " + port + " form no Modbus RTU frame (" + std::to_string(noise_run_) +
            " so far): check the line speed and framing (--baud, --framing) and the A/B wires (swapped wires garble "
            "every byte)");
    }

    // Done before the rounds are judged, so that exchanges counted before the device's latest
    // cycle cannot set off the message.
    if (counters_.cycles != cycles_seen_) {
        cycles_seen_ = counters_.cycles;
        rounds_.clear();
        heard_order_.clear();
        unasked_said_ = false;
    }
    const bool gone_round =
        std::any_of(rounds_.begin(), rounds_.end(), [](const auto& heard) { return heard.second >= kRoundsToSay; });
    if (!unasked_said_ && gone_round && !asked_.empty()) {
        unasked_said_ = true;
        std::string heard;
        for (std::size_t i = 0; i < heard_order_.size() && i < kRequestsNamed; ++i)
            heard += (i == 0 ? "" : ", ") + describe_heard(heard_order_[i]);
        // With eight requests heard, six are named and the dots stand for the other two.
        if (heard_order_.size() > kRequestsNamed) heard += ", ...";
        say("unit " + std::to_string(setup_.unit) + ": the master on " + port +
            " goes round without asking for what the device reads next (" +
            norv::rtu::describe_request(asked_.data(), asked_.size()) + "); it asks " + heard);
    }
}

}  // namespace pelhost
