// pelmora-host show: the document of a cycle as a grouped table on the terminal, once or
// (--watch) redrawn every cycle with the values that changed marked. The headline and the
// active alarms come first; a UPS silent for as long as the live page calls its data stale is
// the first alarm. On a terminal --watch redraws one screen in place, as much of the groups as
// its height takes; elsewhere every cycle prints its whole table.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/run/document_output.h"
#include "host/run/document_sink.h"
#include "host/view/headline.h"
#include "host/view/signal_table.h"

namespace pelhost {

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

// The lines on top of a unit's table: the headline, the record's time zero-padded, the link's
// status line, the active alarms. `silent_s` is how long no cycle has completed (since the
// start, before the first): from the live page's stale age on, the lost link is the first alarm
// and the headline's link part ("no answer for 70 s").
std::vector<std::string> unit_top(const ShownUnit& unit, double silent_s, bool styled);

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

    // `units`: the polled units, in polling order.
    ShowView(DocumentOutput& output, bool watch, const std::vector<int>& units);

    bool take(const CycleReport& report) override;
    bool reads_values() const override { return true; }
    bool shows_status() const override { return true; }
    std::chrono::milliseconds quiet_tick() const override;
    bool quiet(Clock::time_point now) override;

private:
    ShownUnit& unit(int number);
    double silent_s(const ShownUnit& unit, Clock::time_point now) const;
    std::string unit_text(const ShownUnit& unit, Clock::time_point now, bool groups) const;
    bool draw_screen(Clock::time_point now);

    DocumentOutput& output_;
    bool watch_;
    bool several_units_;
    bool terminal_;
    Clock::time_point started_;
    std::vector<ShownUnit> units_;
    int last_unit_ = 0;                         // whose groups the screen shows: the last to report
    std::optional<ScreenSize> drawn_;           // the screen's size at the last redraw
    std::map<int, Clock::time_point> printed_;  // not a terminal: when each unit last printed
};

}  // namespace pelhost
