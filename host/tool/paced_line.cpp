/*
 * Spaces requests on the line by tracking when it last fell silent: write() drains stale input,
 * waits out the gap and sends, and read() moves that moment on whenever bytes arrive.
 */
#include "host/tool/paced_line.h"

#include <thread>

namespace pelhost {

PacedLine::Clock::duration PacedLine::silence(double char_time) {
    if (char_time <= 0.0) return Clock::duration::zero();  // no wire, no frame gap
    const double char_at_19200 = 10.0 / 19200.0;  // 8N1
    // At 9600 Bd a character takes about 1.04 ms, so the gap is about 3.65 ms; at 38400 Bd the
    // fixed 1.75 ms applies.
    const double seconds = char_time < char_at_19200 ? 0.00175 : 3.5 * char_time;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

long PacedLine::write(const uint8_t* data, std::size_t length) {
    const std::size_t left_over = inner_.drain();
    if (left_over > 0) {
        garbage_bytes_ += left_over;
        quiet_from_ = Clock::now();
    }
    const double char_time = inner_.char_time();
    const Clock::time_point ready = quiet_from_ + silence(char_time);
    if (Clock::now() < ready) std::this_thread::sleep_until(ready);
    const long sent = inner_.write(data, length);
    // The write returns once the bytes are queued; the line is busy until they are out.
    const auto on_the_wire = std::chrono::duration<double>(char_time * static_cast<double>(length));
    // Eight bytes at 9600 Bd put the start of silence about 8.3 ms ahead.
    quiet_from_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(on_the_wire);
    return sent;
}

long PacedLine::read(uint8_t* data, std::size_t capacity, int timeout_ms) {
    const long n = inner_.read(data, capacity, timeout_ms);
    if (n > 0) quiet_from_ = Clock::now();
    return n;
}

}  // namespace pelhost
