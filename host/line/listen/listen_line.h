// --listen: the line of a device that sends nothing. Another master polls the UPS; a
// receive-only adapter hears its requests and the UPS's answers. The device is driven as
// ever: the request it sends is held back here, never written, and the answer the bus
// carried for that same request (byte for byte: unit, function, address, count) is what it
// reads. Answers to other requests and other units are skipped. The bus's own troubles (it
// falls silent, its bytes never frame, its master goes round without asking what the device
// reads) are said on standard error, once each until they end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/line/listen/bus_follower.h"
#include "host/line/pacing/transport_decorator.h"
#include "host/line/port/locked_port.h"
#include "host/line/port/open_line.h"
#include "host/run/link_counters.h"

namespace pelhost {

struct ListenSetup {
    int unit;
    bool dump;  // every frame heard and what became of it, on standard error
    // Nothing heard (or nothing but noise) this long is said.
    std::chrono::milliseconds quiet_after;
};

class ListenLine : public TransportDecorator {
public:
    using Clock = std::chrono::steady_clock;

    // `character_bits`: 10 for 8N1, 11 for 8E1, 8O1, 8N2; `counters`: the unit's, where what
    // was heard is counted.
    ListenLine(norv::Transport& inner, int baud, int character_bits, LinkCounters& counters, const ListenSetup& setup);

    // Holds the request back: it is what the next answer taken must answer.
    long write(const uint8_t* data, std::size_t length) override;
    long read(uint8_t* data, std::size_t capacity, int timeout_ms) override;
    // What the bus carried is never thrown away unheard.
    std::size_t drain() override { return 0; }

private:
    void hear();
    void note(const std::string& text) const;
    std::string skip_reason(const HeardFrame& answer) const;
    void diagnose(Clock::time_point now);
    std::string describe_heard(const std::vector<uint8_t>& request) const;

    BusFollower follower_;
    LinkCounters& counters_;
    ListenSetup setup_;
    std::vector<uint8_t> wanted_;  // the request the device would have sent, not answered yet
    std::vector<uint8_t> asked_;   // the last one it would have sent
    std::vector<uint8_t> ready_;   // the answer taken for it, not read yet

    // For what is said about the bus.
    Clock::time_point started_;
    Clock::time_point last_heard_{};
    bool heard_any_ = false;
    bool silence_said_ = false;
    std::size_t noise_run_ = 0;  // noise bytes since the last frame
    Clock::time_point noise_since_{};
    bool noise_said_ = false;
    // Requests heard since the device last completed a cycle, in the order first heard.
    std::size_t cycles_seen_ = 0;
    std::map<std::vector<uint8_t>, int> rounds_;
    std::vector<std::vector<uint8_t>> heard_order_;
    bool unasked_said_ = false;
};

// The serial device opened for reading alone, and the listening line over it; the same
// parts as LineStack.
class ListenStack {
public:
    ListenStack(const LineSetup& setup, LinkCounters& counters, const ListenSetup& listen)
        : port_(setup.path, setup.baud, setup.framing, true),
          line_(port_, setup.baud, setup.framing.bits(), counters, listen) {}
    ListenStack(const ListenStack&) = delete;
    ListenStack& operator=(const ListenStack&) = delete;

    norv::Transport& line() { return line_; }
    LockedPort& port() { return port_; }
    // Nothing is counted on the line's own: all goes to the one unit listened for.
    const LinkCounters& counters() const { return line_counters_; }

private:
    LockedPort port_;
    LinkCounters line_counters_;
    ListenLine line_;
};

inline std::unique_ptr<ListenStack> open_listen_line(const LineSetup& setup, LinkCounters& counters,
                                                     const ListenSetup& listen, std::string& error) {
    auto stack = std::make_unique<ListenStack>(setup, counters, listen);
    if (!stack->port().open()) {
        error = stack->port().open_problem();
        return nullptr;
    }
    return stack;
}

}  // namespace pelhost
