#include "host/run/service_notify.h"

#include <cstdint>
#include <cstdlib>

#ifdef PELMORA_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace pelhost {

namespace {

// The status without its figures: what decides whether a change goes out at once.
std::string words_of(const std::string& status) {
    std::string words;
    for (char c : status)
        if (c < '0' || c > '9') words += c;
    return words;
}

// One line of the protocol's message is one variable: a status never spans two.
std::string one_line(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
#ifdef PELMORA_HAVE_SYSTEMD
    const char* socket = std::getenv("NOTIFY_SOCKET");
    listening_ = socket != nullptr && *socket != '\0';
    std::uint64_t usec = 0;
    // Only when the watchdog is meant for this process (WATCHDOG_PID), at half its interval.
    if (listening_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        ping_every_ = std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(usec / 2));
#endif
}

void ServiceNotifier::send(const std::string& message) {
#ifdef PELMORA_HAVE_SYSTEMD
    // A service manager that went away is no reason to stop polling: the result is not ours
    // to act on.
    (void)sd_notify(0, message.c_str());
#else
    (void)message;
#endif
}

void ServiceNotifier::tell_ready(const std::string& status) {
    if (!listening_ || ready_) return;
    ready_ = true;
    status_sent_ = one_line(status);
    words_sent_ = words_of(status_sent_);
    status_sent_at_ = Clock::now();
    send("READY=1\nSTATUS=" + status_sent_);
}

void ServiceNotifier::tell_status(const std::string& status, Clock::time_point now) {
    if (!listening_ || !ready_) return;
    const std::string line = one_line(status);
    if (line == status_sent_) return;
    const std::string words = words_of(line);
    if (words == words_sent_ && now - status_sent_at_ < kFiguresEvery) return;
    status_sent_ = line;
    words_sent_ = words;
    status_sent_at_ = now;
    send("STATUS=" + line);
}

void ServiceNotifier::turned(Clock::time_point now) {
    if (!listening_ || ping_every_ == Clock::duration::zero() || now < next_ping_) return;
    next_ping_ = now + ping_every_;
    send("WATCHDOG=1");
}

void ServiceNotifier::tell_stopping() {
    if (!listening_) return;
    send("STOPPING=1");
}

}  // namespace pelhost
