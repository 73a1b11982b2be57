// pelmora-host show: the document of a cycle as a grouped table on the terminal, once or
// (--watch) redrawn every cycle with the values that changed marked. The headline and the
// active alarms come first; a lost link (the link's state, as every view reads it) is the
// first alarm, and values read before the loss are marked stale. On a terminal --watch redraws
// one screen in place, as much of the groups as its height takes, and follows the link between
// cycles; elsewhere every cycle prints its whole table, and a lost link its top.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/live/link_state.h"
#include "host/run/document_output.h"
#include "host/run/document_sink.h"
#include "host/view/headline.h"
#include "host/view/signal_table.h"

namespace pelhost {

class LiveState;

// One unit as its last cycle left it.
struct ShownUnit {
    int unit = 0;
    bool reported = false;  // a cycle has completed
    SignalView view;
    Headline headline;
    std::string status;                         // its status line
    std::map<std::string, std::string> values;  // of the last cycle, by "title/name"
    std::map<std::string, std::string> before;  // of the cycle before it: what changed is marked
    bool marked = false;                        // `before` holds a cycle
    std::chrono::steady_clock::time_point at;   // when the last cycle completed
};

// The lines on top of a unit's table: the headline with the link's part, the last outage while it
// is recent (`outage`, see outage_text), the record's time zero-padded, a mark when its values
// were read before the link was lost, the link's status line, the active alarms (the same alarm
// of the unit and its modules once, with its sources): while the link is lost, it is the first.
// Before the first cycle, and while the link is not lost, no alarm is known. `ascii`: alarms by
// their ASCII names.
std::vector<std::string> unit_top(const ShownUnit& unit, const LinkReading& link, bool styled,
                                  const std::optional<std::string>& outage = std::nullopt, bool ascii = false);

// A terminal's; 80x24 when it does not say.
struct ScreenSize {
    std::size_t columns = 80;
    std::size_t rows = 24;

    bool operator==(const ScreenSize& other) const { return columns == other.columns && rows == other.rows; }
};

// --watch on a terminal: the top of every unit (`tops`, in order), then the groups of one as far
// as the height goes, each line cut to the width. At most rows - 1 lines, so that the cursor
// after the last stays on the screen; when the groups do not fit, the last line says how many
// lines were left out.
std::vector<std::string> watch_screen(const std::vector<std::string>& tops, const std::vector<std::string>& groups,
                                      ScreenSize size);

class ShowView : public DocumentSink {
public:
    using Clock = std::chrono::steady_clock;

    // `units`: the polled units, in polling order; `live`: where the link's state is read;
    // `ascii`: signals and alarms by their ASCII names.
    ShowView(DocumentOutput& output, bool watch, const std::vector<int>& units, const LiveState& live,
             bool ascii = false);

    bool take(const CycleReport& report) override;
    bool reads_values() const override { return true; }
    bool shows_status() const override { return true; }
    std::chrono::milliseconds quiet_tick() const override;
    bool quiet(Clock::time_point now) override;

private:
    ShownUnit& unit(int number);
    LinkReading link_of(const ShownUnit& unit, Clock::time_point now) const;
    std::vector<std::string> top_of(const ShownUnit& unit, Clock::time_point now, bool styled) const;
    std::vector<std::string> tops(Clock::time_point now) const;
    std::string unit_text(const ShownUnit& unit, Clock::time_point now, bool groups) const;
    bool draw_screen(Clock::time_point now);

    DocumentOutput& output_;
    const LiveState& live_;
    bool watch_;
    bool ascii_;
    bool several_units_;
    bool terminal_;
    std::vector<ShownUnit> units_;
    int last_unit_ = 0;                         // whose groups the screen shows: the last to report
    std::optional<ScreenSize> drawn_;           // the screen's size at the last redraw
    std::vector<std::string> drawn_tops_;       // and its tops
    std::map<int, Clock::time_point> printed_;  // not a terminal: when each unit last printed
    std::map<int, bool> lost_said_;             // and whether its lost link was
};

}  // namespace pelhost
