/*
 * Shows cycle reports as text, either as a log of blocks or, with watch on a terminal, as one
 * screen redrawn in place. `take` stores a unit's latest values and shows them; `quiet` runs
 * between cycles and writes only when the link, or the terminal's size, calls for it. Both build a
 * unit's top through unit_top, with the link read afresh from the live state each time. What was
 * last drawn or printed is remembered, so that `quiet` can tell whether anything is due.
 */
#include "host/view/show_view.h"

#include <algorithm>
#include <memory>

#include "host/live/live_state.h"
#include "host/live/unit_events.h"
#include "host/view/alarm_groups.h"

namespace pelhost {

namespace {

using std::chrono::duration;

// How often --watch looks at the link between cycles: a loss shows within a second, and its
// length counts in whole seconds.
constexpr std::chrono::seconds kQuietTick{1};
// Not on a terminal, a lost link's top is printed again this often while it lasts.
constexpr auto kLostReprint = LinkState::kNoCycleAfter;

// Home, each line cleared to its end, then the rest of the screen: the next picture replaces
// this one in place, however many lines either has.
constexpr const char* kHome = "\x1b[H";
constexpr const char* kClearLine = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";

// An unknown or zero size leaves the defaults of ScreenSize in place.
ScreenSize screen_size(const DocumentOutput& output) {
    ScreenSize size;
    std::size_t columns = 0, rows = 0;
    if (output.terminal_size(columns, rows) && columns > 0 && rows > 0) size = {columns, rows};
    return size;
}

std::string unit_title(int unit) { return "== unit " + std::to_string(unit) + " =="; }

}  // namespace

// A unit with no report yet gets a short top, unless its link is lost. In that case it takes the
// full path with a default headline, the loss being its alarm, and the update and status lines are
// left out.
std::vector<std::string> unit_top(const ShownUnit& unit, const LinkReading& link, bool styled,
                                  const std::optional<std::string>& outage, bool ascii) {
    const std::string link_part = link_text(link);
    if (!unit.reported && !link.lost()) {
        std::vector<std::string> lines = {"unknown · " + link_part};
        if (outage) lines.push_back(*outage);
        lines.insert(lines.end(), {"Active alarms", "  not known yet"});
        return lines;
    }
    // A copy, because a lost link adds to the alarm count for display only.
    Headline headline = unit.headline;
    std::vector<std::string> alarms;
    for (AlarmGroup& group : group_alarms(unit.view.active_alarms)) {
        if (ascii) group.name = ascii_or_own(group.name);
        alarms.push_back(alarm_group_text(group));
    }
    if (link.lost()) {
        // The loss counts as an alarm and heads the list, so the headline's number takes in the
        // line added here: two active alarms read as three.
        ++headline.alarms;
        alarms.insert(alarms.begin(), link_part);
    }
    std::vector<std::string> lines = {headline_text(headline, link_part)};
    if (outage) lines.push_back(*outage);
    if (unit.reported) {
        lines.push_back("updated " + (unit.view.update_time.empty() ? std::string("(no time)")
                                                                    : padded_time(unit.view.update_time)));
        if (link.stale(unit.at))
            lines.push_back(in_alarm_style("stale: these values were read before the link was lost", styled));
        lines.push_back("link " + unit.status);
    }
    for (std::string& line : alarm_lines(alarms, styled)) lines.push_back(std::move(line));
    return lines;
}

// One row stays free because each line ends in a newline, which on the last row would scroll the
// picture. With 24 rows and 30 lines the room is 23: 22 lines are kept and the last says 8 more.
// The tops come first, so the groups are cut before them.
std::vector<std::string> watch_screen(const std::vector<std::string>& tops, const std::vector<std::string>& groups,
                                      ScreenSize size) {
    const std::size_t room = std::max<std::size_t>(size.rows, 2) - 1;
    std::vector<std::string> lines = tops;
    lines.insert(lines.end(), groups.begin(), groups.end());
    if (lines.size() > room) {
        const std::size_t left_out = lines.size() - (room - 1);
        lines.resize(room - 1);
        lines.push_back("... " + std::to_string(left_out) + " more lines");
    }
    for (std::string& line : lines) line = cut_to_width(line, size.columns);
    return lines;
}

ShowView::ShowView(DocumentOutput& output, bool watch, const std::vector<int>& units, const LiveState& live, bool ascii)
    : output_(output),
      live_(live),
      watch_(watch),
      ascii_(ascii),
      several_units_(units.size() > 1),
      terminal_(output.is_terminal()),
      last_unit_(units.empty() ? 0 : units.front()) {
    // Creates the units in the order given, which is the order of their tops on the screen, before
    // any has reported.
    for (int number : units) unit(number);
}

// Zero when not watching, where `quiet` has nothing to do.
std::chrono::milliseconds ShowView::quiet_tick() const {
    return watch_ ? std::chrono::milliseconds(kQuietTick) : std::chrono::milliseconds::zero();
}

// A number not seen before is appended, so a report from a unit outside the constructor's list is
// shown as well.
ShownUnit& ShowView::unit(int number) {
    for (ShownUnit& shown : units_)
        if (shown.unit == number) return shown;
    units_.emplace_back();
    units_.back().unit = number;
    return units_.back();
}

LinkReading ShowView::link_of(const ShownUnit& unit, Clock::time_point now) const {
    return live_.link(unit.unit, now, std::chrono::system_clock::now());
}

std::vector<std::string> ShowView::top_of(const ShownUnit& unit, Clock::time_point now, bool styled) const {
    // One reading of the wall clock serves both the link and the outage, so their texts describe
    // the same moment.
    const auto wall_now = std::chrono::system_clock::now();
    return unit_top(unit, live_.link(unit.unit, now, wall_now), styled, outage_text(live_.outage(unit.unit), wall_now),
                    ascii_);
}

// Used for the terminal screen only, hence always styled. `quiet` compares this result with the
// lines last drawn, so both must be built the same way.
std::vector<std::string> ShowView::tops(Clock::time_point now) const {
    std::vector<std::string> lines;
    for (const ShownUnit& shown : units_) {
        if (several_units_) lines.push_back(unit_title(shown.unit));
        for (std::string& line : top_of(shown, now, true)) lines.push_back(std::move(line));
    }
    return lines;
}

// A document that did not parse gives one line of error and leaves the unit's last good values as
// they were. The result is false when writing fails.
bool ShowView::take(const CycleReport& report) {
    if (!report.parsed)
        return output_.write_line("unit " + std::to_string(report.unit) +
                                  ": the document is not JSON: " + report.parse_error);
    ShownUnit& shown = unit(report.unit);
    // The old values move aside before the new ones are stored, and `marked` reads `reported`
    // before it is set. A unit's first report therefore has nothing to be compared with and marks
    // no changes.
    shown.before = std::move(shown.values);
    shown.marked = watch_ && shown.reported;
    shown.view = view_of(*report.parsed);
    shown.headline = headline_of(*report.parsed);
    shown.status = report.status;
    shown.values = values_of(shown.view);
    shown.reported = true;
    shown.at = report.at;
    last_unit_ = report.unit;

    const auto now = Clock::now();
    if (watch_ && terminal_) return draw_screen(now);
    // Only the log needs these two notes: they keep `quiet` from repeating at once a loss that
    // this block has just shown.
    printed_[report.unit] = now;
    lost_said_[report.unit] = link_of(shown, now).lost();
    return output_.write_line(unit_text(shown, now, true));
}

// True means that nothing was due or that the writing succeeded; false means a write failed.
bool ShowView::quiet(Clock::time_point now) {
    if (!watch_) return true;
    // The link's state as every view reads it: what changed of it (a loss, its length, the link
    // back) is drawn, and a resized terminal anew.
    if (terminal_) return (drawn_ && screen_size(output_) == *drawn_ && tops(now) == drawn_tops_) || draw_screen(now);
    // A log: a unit's top when its link is lost, and again once a while as long as it stays so.
    for (const ShownUnit& shown : units_) {
        const bool lost = link_of(shown, now).lost();
        bool& said = lost_said_[shown.unit];
        const auto printed = printed_.find(shown.unit);
        // Due on the first tick of a loss, then each time kLostReprint has passed since the unit
        // was last printed. A returning link resets `said`, so the next loss is printed at once.
        const bool due = !said || (printed != printed_.end() && now - printed->second >= kLostReprint);
        said = lost;
        if (!lost || !due) continue;
        printed_[shown.unit] = now;
        if (!output_.write_line(unit_text(shown, now, false))) return false;
    }
    return true;
}

// `groups` is false for a lost link, where only the top is repeated and not the old tables. Off a
// terminal the layout gets zero columns and no styling.
std::string ShowView::unit_text(const ShownUnit& shown, Clock::time_point now, bool groups) const {
    std::string out;
    if (several_units_ || watch_) out += unit_title(shown.unit) + "\n";
    for (const std::string& line : top_of(shown, now, terminal_)) out += line + "\n";
    if (groups) {
        const TableLayout layout{terminal_ ? screen_size(output_).columns : 0, terminal_, ascii_};
        for (const std::string& line : group_lines(shown.view, layout, shown.marked ? &shown.before : nullptr))
            out += line + "\n";
    }
    if (watch_ || several_units_) out += "\n";
    return out;
}

bool ShowView::draw_screen(Clock::time_point now) {
    const ScreenSize size = screen_size(output_);
    // The size and the tops are noted on every draw; `quiet` redraws when either differs from
    // these.
    drawn_ = size;
    drawn_tops_ = tops(now);
    std::vector<std::string> groups;
    // The screen has the tops of all units but the tables of one, the unit that reported last.
    const ShownUnit& shown = unit(last_unit_);
    if (shown.reported) {
        if (several_units_) groups = {"", unit_title(shown.unit)};
        for (std::string& line :
             group_lines(shown.view, {size.columns, true, ascii_}, shown.marked ? &shown.before : nullptr))
            groups.push_back(std::move(line));
    }
    std::string out = kHome;
    for (const std::string& line : watch_screen(drawn_tops_, groups, size)) out += line + kClearLine + "\n";
    out += kClearBelow;
    // The whole picture goes out in a single write.
    return output_.write_line(out);
}

}  // namespace pelhost
