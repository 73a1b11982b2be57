// The link to one unit, decided from the line's own events: the transport gone (a serial
// device that vanished, a connection closed or refused), a request that had all its tries
// without an answer, a good answer. Lost at the first two, back at the third. A second,
// slower rule catches a line that answers but completes no cycle: none for kNoCycleAfter and
// the link is lost too. Every view reads the same reading: show, the status line, the page,
// /api/status and /metrics.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace pelhost {

enum class LinkCondition {
    waiting,     // nothing has answered yet, and no request has had all its tries
    up,          // answered since the last loss, and a cycle within kNoCycleAfter
    unanswered,  // a request had all its tries without an answer, none since
    line_lost,   // the transport went, no answer since
    no_cycle,    // answers perhaps, but no cycle completed for kNoCycleAfter (from the start: none)
};

// The link as it stands at one moment.
struct LinkReading {
    using SteadyTime = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    LinkCondition condition = LinkCondition::waiting;
    std::string cause;  // line_lost: what the line said ("connection closed by the server")
    // How long it has lasted: no answer (waiting, unanswered), the line gone (line_lost), no
    // cycle (no_cycle).
    std::chrono::steady_clock::duration lasted{};
    // When the present loss began; unset unless lost.
    std::optional<SteadyTime> lost_since;
    std::optional<WallTime> lost_since_wall;
    // When the latest loss by the line's events began, over or not: values read before it are stale.
    std::optional<SteadyTime> last_loss;

    bool up() const { return condition == LinkCondition::up; }
    bool lost() const { return condition != LinkCondition::up && condition != LinkCondition::waiting; }
    // Whether the values of a cycle completed at `cycle_at` are out of date: the link is lost, or
    // they were read before the latest loss began.
    bool stale(std::optional<SteadyTime> cycle_at) const {
        return lost() || (cycle_at && last_loss && *cycle_at < *last_loss);
    }
};

// The words every view uses: "link ok", "no answer yet", "no answer for 12 s", "line lost for
// 5 s: connection closed by the server", "no cycle for 70 s".
std::string link_text(const LinkReading& reading);

// One unit's link. Not guarded: LiveState holds it under its lock.
class LinkState {
public:
    using SteadyTime = LinkReading::SteadyTime;
    using WallTime = LinkReading::WallTime;

    // The data-age rule, the live page's stale age.
    static constexpr std::chrono::seconds kNoCycleAfter{60};

    explicit LinkState(SteadyTime started = std::chrono::steady_clock::now()) : started_(started) {}

    // The line's events, in the order they happened.
    void answered(SteadyTime at);  // an intact answer, a Modbus exception included
    void unanswered(SteadyTime at, WallTime wall);
    // The line went, or could not be opened again (`why` then says the latest reason).
    void line_lost(const std::string& why, SteadyTime at, WallTime wall);
    void cycle_completed(SteadyTime at);

    LinkReading read(SteadyTime now, WallTime wall_now) const;

private:
    struct Loss {
        LinkCondition condition;
        std::string cause;
        SteadyTime since;
        WallTime since_wall;
    };

    void lose(LinkCondition condition, const std::string& cause, SteadyTime at, WallTime wall);

    SteadyTime started_;
    std::optional<SteadyTime> last_answer_;
    std::optional<SteadyTime> last_cycle_;
    std::optional<Loss> loss_;  // by the line's events, until the next answer
    std::optional<SteadyTime> last_loss_;
};

}  // namespace pelhost
