// The master's line discipline, on a line in memory: what is thrown away before a request,
// and how long a request waits for the line to fall quiet.
#include "host/line/pacing/paced_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "standin/memory_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes with_crc(Bytes frame) {
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : frame) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    frame.push_back(static_cast<uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    return frame;
}

Bytes read_all(pelhost::PacedLine& line) {
    uint8_t buffer[512];
    const long n = line.read(buffer, sizeof(buffer), 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

// Two reads of one input register each: a stale copy of the first answer, left on the line
// after it, looks exactly like the second request's answer. At 9600 Bd a character takes
// about a millisecond; the copy comes well after that, and must not be taken for the answer.
TEST(PacedLineDrain, AnAnswerLeftOnTheLineIsNotTakenForTheNextOne) {
    norv::MemoryLine memory;
    pelhost::LinkCounters counters;
    pelhost::PacedLine line(memory, 9600, counters);

    const Bytes first = with_crc({0x01, 0x04, 0x75, 0x30, 0x00, 0x01});
    const Bytes second = with_crc({0x01, 0x04, 0x75, 0x3A, 0x00, 0x01});
    const Bytes first_answer = with_crc({0x01, 0x04, 0x02, 0x08, 0x98});   // 2200
    const Bytes second_answer = with_crc({0x01, 0x04, 0x02, 0x01, 0xF4});  // 500

    ASSERT_EQ(line.write(first.data(), first.size()), 8);
    memory.queue_input(first_answer);
    ASSERT_EQ(read_all(line), first_answer);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    memory.queue_input(first_answer);  // the same answer once more
    ASSERT_EQ(line.write(second.data(), second.size()), 8);
    EXPECT_EQ(counters.garbage_bytes, first_answer.size());

    memory.queue_input(second_answer);
    EXPECT_EQ(read_all(line), second_answer);
}

// A line that hands out bytes at set moments and notes when each went out and when each
// write came in, so waits can be checked against the character times they are made of.
class ScriptedLine : public norv::Transport {
public:
    using Clock = pelhost::PacedLine::Clock;

    explicit ScriptedLine(int baud) : char_time_(10.0 / baud) {}

    bool open() override { return true; }
    void close() override {}
    bool is_open() const override { return true; }
    double char_time() const override { return char_time_; }
    std::string describe() const override { return "scripted line"; }

    // `bytes` come in at `due`.
    void arrive(Clock::time_point due, const Bytes& bytes) { input_.push_back({due, bytes}); }
    // The next write is answered with `bytes`, `delay` after it.
    void answer_next_write(const Bytes& bytes, Clock::duration delay) { answer_ = {delay, bytes}; }

    long write(const uint8_t* data, std::size_t length) override {
        const Clock::time_point now = Clock::now();
        writes_.push_back({now, Bytes(data, data + length)});
        if (answer_) {
            arrive(now + answer_->first, answer_->second);
            answer_.reset();
        }
        return static_cast<long>(length);
    }

    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto due = first_due();
            if (due != input_.end()) {
                const std::size_t count = std::min(capacity, due->bytes.size());
                std::copy_n(due->bytes.begin(), count, data);
                due->bytes.erase(due->bytes.begin(), due->bytes.begin() + static_cast<long>(count));
                if (due->bytes.empty()) input_.erase(due);
                delivered_.push_back(Clock::now());
                return static_cast<long>(count);
            }
            const Clock::time_point now = Clock::now();
            if (now >= deadline) return 0;
            Clock::time_point wake = deadline;
            for (const Chunk& chunk : input_) wake = std::min(wake, chunk.due);
            std::this_thread::sleep_until(wake);
        }
    }

    std::size_t drain() override {
        std::size_t thrown = 0;
        for (auto due = first_due(); due != input_.end(); due = first_due()) {
            thrown += due->bytes.size();
            input_.erase(due);
            delivered_.push_back(Clock::now());
        }
        return thrown;
    }

    bool waiting() const { return !input_.empty() || answer_.has_value(); }

    struct Write {
        Clock::time_point at;
        Bytes bytes;
    };
    const std::vector<Write>& writes() const { return writes_; }

    // Seconds between the last byte handed out before `write` and that write.
    double quiet_before(const Write& write) const {
        Clock::time_point last{};
        for (Clock::time_point at : delivered_)
            if (at <= write.at) last = std::max(last, at);
        return std::chrono::duration<double>(write.at - last).count();
    }

private:
    struct Chunk {
        Clock::time_point due;
        Bytes bytes;
    };

    std::vector<Chunk>::iterator first_due() {
        const Clock::time_point now = Clock::now();
        auto first = input_.end();
        for (auto it = input_.begin(); it != input_.end(); ++it)
            if (it->due <= now && (first == input_.end() || it->due < first->due)) first = it;
        return first;
    }

    double char_time_;
    std::vector<Chunk> input_;
    std::optional<std::pair<Clock::duration, Bytes>> answer_;
    std::vector<Write> writes_;
    std::vector<Clock::time_point> delivered_;
};

// Everything the device reads until the script has nothing more to send.
Bytes read_rest(pelhost::PacedLine& line, const ScriptedLine& script) {
    Bytes got;
    uint8_t buffer[512];
    for (;;) {
        const long n = line.read(buffer, sizeof(buffer), 20);
        if (n > 0) got.insert(got.end(), buffer, buffer + n);
        if (n <= 0 && !script.waiting()) return got;
    }
}

// A read of `registers` input registers from `start`.
Bytes read_registers(uint16_t start, uint8_t registers) {
    return with_crc(
        {0x01, 0x04, static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start & 0xFF), 0x00, registers});
}

// The answer to a read, carrying `values`.
Bytes answer_with(const Bytes& values) {
    Bytes frame{0x01, 0x04, static_cast<uint8_t>(values.size())};
    frame.insert(frame.end(), values.begin(), values.end());
    return with_crc(frame);
}

// At 1200 Bd a character (8N1, 10 bits) takes 8.3 ms: windows long enough to place bytes in.
constexpr int kSlowBaud = 1200;
constexpr double kSlowChar = 10.0 / kSlowBaud;
constexpr double kSlowGap = 3.5 * kSlowChar;

// The answer to a read of n registers: unit, function, byte count, 2n data bytes, CRC.
constexpr std::size_t answer_length(std::size_t registers) { return 3 + 2 * registers + 2; }

using std::chrono::milliseconds;

// A resend after a timeout waits out the longest answer the first try could still get. A burst
// of noise late in that window starts it over, so the late answer behind the noise is thrown
// away too and the resend waits the whole window after its last byte.
TEST(PacedLineSettle, BytesLateInTheQuietWindowStartItOver) {
    ScriptedLine script(kSlowBaud);
    pelhost::LinkCounters counters;
    pelhost::PacedLine line(script, kSlowBaud, counters);

    const Bytes request = read_registers(0x7530, 10);
    const Bytes late_answer = answer_with(Bytes(20, 0x11));
    const Bytes answer = answer_with(Bytes(20, 0x22));
    const Bytes noise{0xFF, 0x00};
    // A window of 29 ms + 25 characters: 237.5 ms.
    const double window = kSlowGap + kSlowChar * answer_length(10);

    ASSERT_EQ(line.write(request.data(), request.size()), 8);
    uint8_t buffer[512];
    ASSERT_EQ(line.read(buffer, sizeof(buffer), 30), 0);  // no answer: the master resends

    // The noise well inside the window, the late answer past where a window started at the
    // resend would end, but inside one started over by the noise.
    const auto resend_at = ScriptedLine::Clock::now();
    script.arrive(resend_at + milliseconds(150), noise);
    script.arrive(resend_at + milliseconds(300), late_answer);
    script.answer_next_write(answer, milliseconds(20));
    ASSERT_EQ(line.write(request.data(), request.size()), 8);

    ASSERT_EQ(script.writes().size(), 2u);
    EXPECT_EQ(script.writes()[1].bytes, request);
    EXPECT_GE(script.quiet_before(script.writes()[1]), window);
    EXPECT_EQ(read_rest(line, script), answer);
    EXPECT_EQ(counters.garbage_bytes, noise.size() + late_answer.size());
}

// A new request after half an answer: the rest of that answer is still on its way and must
// not be read as the new request's answer, even when it could start one.
TEST(PacedLineSettle, ADifferentRequestAfterHalfAnAnswerWaitsOutTheRest) {
    ScriptedLine script(kSlowBaud);
    pelhost::LinkCounters counters;
    pelhost::PacedLine line(script, kSlowBaud, counters);

    const Bytes first = read_registers(0x7530, 20);
    const Bytes second = read_registers(0x7600, 20);
    // Registers 10 and 11 of the first answer (0x0104, 0x2833) read like the start of an
    // answer to 20 registers: that is where the first answer is cut.
    Bytes values(40, 0x33);
    values[20] = 0x01;
    values[21] = 0x04;
    values[22] = 0x28;
    const Bytes first_answer = answer_with(values);
    const std::size_t half = 3 + 20;
    const Bytes head(first_answer.begin(), first_answer.begin() + half);
    const Bytes rest(first_answer.begin() + half, first_answer.end());
    const Bytes second_answer = answer_with(Bytes(40, 0x44));
    // 29 ms + the 22 characters still to come: 212.5 ms.
    const double window = kSlowGap + kSlowChar * (answer_length(20) - half);

    // The rest comes after a frame gap from the head, when the second request would be
    // due on a quiet line, but inside the window.
    const auto start = ScriptedLine::Clock::now();
    script.arrive(start + milliseconds(10), head);
    script.arrive(start + milliseconds(120), rest);
    ASSERT_EQ(line.write(first.data(), first.size()), 8);
    uint8_t buffer[512];
    ASSERT_EQ(line.read(buffer, sizeof(buffer), 100), static_cast<long>(head.size()));

    script.answer_next_write(second_answer, milliseconds(20));
    ASSERT_EQ(line.write(second.data(), second.size()), 8);

    ASSERT_EQ(script.writes().size(), 2u);
    EXPECT_EQ(script.writes()[1].bytes, second);
    EXPECT_GE(script.quiet_before(script.writes()[1]), window);
    EXPECT_EQ(read_rest(line, script), second_answer);
    EXPECT_EQ(counters.garbage_bytes, rest.size());
}

}  // namespace
