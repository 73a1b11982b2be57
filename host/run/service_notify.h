// Tells the service manager how the run stands, when one started us and listens
// (NOTIFY_SOCKET): ready once polling has begun, the UPS's headline as the status, watchdog
// pings while the poll loop turns, stopping at the end. Without a service manager it says
// nothing and costs nothing.
#pragma once

#include <chrono>
#include <string>

namespace pelhost {

class ServiceNotifier {
public:
    using Clock = std::chrono::steady_clock;

    // A change of figures only ("load 40 %" to "load 41 %") is sent at most this often; a
    // change of words (on battery, an alarm, the link lost) at once.
    static constexpr auto kFiguresEvery = std::chrono::seconds(10);

    ServiceNotifier();  // reads the environment the service manager set

    bool listening() const { return listening_; }
    bool ready() const { return ready_; }
    // Zero when the service manager asked for no watchdog.
    Clock::duration ping_every() const { return ping_every_; }

    // Startup is over; `status` says how it went.
    void tell_ready(const std::string& status);
    // Sent when it changed: at once when its words did, otherwise kFiguresEvery at most.
    void tell_status(const std::string& status, Clock::time_point now = Clock::now());
    // The poll loop turned: a watchdog ping when one is due. Called from the poll loop only,
    // so that a poll loop that stopped turning stops the pings.
    void turned(Clock::time_point now = Clock::now());
    void tell_stopping();

private:
    void send(const std::string& message);

    bool listening_ = false;
    bool ready_ = false;
    Clock::duration ping_every_{0};
    Clock::time_point next_ping_{};
    std::string status_sent_;
    std::string words_sent_;
    Clock::time_point status_sent_at_{};
};

}  // namespace pelhost
