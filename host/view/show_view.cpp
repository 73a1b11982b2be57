#include "host/view/show_view.h"

#include <algorithm>
#include <memory>

#include "host/web/http_routes.h"

namespace pelhost {

namespace {

using std::chrono::duration;

// How often --watch looks at the clock while no cycle completes: the silence it shows counts in
// whole seconds.
constexpr std::chrono::seconds kQuietTick{1};
// The live page's rule: no cycle for this long and the data are stale, the link lost.
constexpr auto kStaleAfter = HttpRoutes::kStaleAfter;
const double kStaleAfterS = duration<double>(kStaleAfter).count();

// Home, each line cleared to its end, then the rest of the screen: the next picture replaces
// this one in place, however many lines either has.
constexpr const char* kHome = "\x1b[H";
constexpr const char* kClearLine = "\x1b[K";
constexpr const char* kClearBelow = "\x1b[J";

ScreenSize screen_size(const DocumentOutput& output) {
    ScreenSize size;
    std::size_t columns = 0, rows = 0;
    if (output.terminal_size(columns, rows) && columns > 0 && rows > 0) size = {columns, rows};
    return size;
}

std::string unit_title(int unit) { return "== unit " + std::to_string(unit) + " =="; }

}  // namespace

std::vector<std::string> unit_top(const ShownUnit& unit, double silent_s, bool styled) {
    const bool lost = silent_s >= kStaleAfterS;
    const std::string link =
        unit.reported || lost ? link_text(silent_s, kStaleAfterS) : link_text(std::nullopt, kStaleAfterS);
    Headline headline = unit.headline;
    std::vector<std::string> alarms = unit.view.active_alarms;
    if (lost) {
        ++headline.alarms;
        alarms.insert(alarms.begin(), link);
    }
    std::vector<std::string> lines = {headline_text(headline, link)};
    if (unit.reported) {
        lines.push_back("updated " + (unit.view.update_time.empty() ? std::string("(no time)")
                                                                    : padded_time(unit.view.update_time)));
        lines.push_back("link " + unit.status);
    }
    for (std::string& line : alarm_lines(alarms, styled)) lines.push_back(std::move(line));
    return lines;
}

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

ShowView::ShowView(DocumentOutput& output, bool watch, const std::vector<int>& units)
    : output_(output),
      watch_(watch),
      several_units_(units.size() > 1),
      terminal_(output.is_terminal()),
      started_(Clock::now()),
      last_unit_(units.empty() ? 0 : units.front()) {
    for (int number : units) unit(number);
}

std::chrono::milliseconds ShowView::quiet_tick() const {
    return watch_ ? std::chrono::milliseconds(kQuietTick) : std::chrono::milliseconds::zero();
}

ShownUnit& ShowView::unit(int number) {
    for (ShownUnit& shown : units_)
        if (shown.unit == number) return shown;
    units_.emplace_back();
    units_.back().unit = number;
    return units_.back();
}

double ShowView::silent_s(const ShownUnit& unit, Clock::time_point now) const {
    return duration<double>(now - (unit.reported ? unit.at : started_)).count();
}

bool ShowView::take(const CycleReport& report) {
    if (!report.parsed)
        return output_.write_line("unit " + std::to_string(report.unit) +
                                  ": the document is not JSON: " + report.parse_error);
    ShownUnit& shown = unit(report.unit);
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
    printed_[report.unit] = now;
    return output_.write_line(unit_text(shown, now, true));
}

bool ShowView::quiet(Clock::time_point now) {
    if (!watch_) return true;
    if (terminal_) {
        // The silence counts up on the screen, and a resized terminal is drawn anew.
        bool redraw = drawn_ && !(screen_size(output_) == *drawn_);
        for (const ShownUnit& shown : units_) redraw = redraw || silent_s(shown, now) >= kStaleAfterS;
        return !redraw || draw_screen(now);
    }
    // A log: while a unit stays silent, its top once a stale period.
    for (const ShownUnit& shown : units_) {
        if (silent_s(shown, now) < kStaleAfterS) continue;
        const auto printed = printed_.find(shown.unit);
        if (now - (printed == printed_.end() ? started_ : printed->second) < kStaleAfter) continue;
        printed_[shown.unit] = now;
        if (!output_.write_line(unit_text(shown, now, false))) return false;
    }
    return true;
}

std::string ShowView::unit_text(const ShownUnit& shown, Clock::time_point now, bool groups) const {
    std::string out;
    if (several_units_ || watch_) out += unit_title(shown.unit) + "\n";
    for (const std::string& line : unit_top(shown, silent_s(shown, now), terminal_)) out += line + "\n";
    if (groups) {
        const TableLayout layout{terminal_ ? screen_size(output_).columns : 0, terminal_};
        for (const std::string& line : group_lines(shown.view, layout, shown.marked ? &shown.before : nullptr))
            out += line + "\n";
    }
    if (watch_ || several_units_) out += "\n";
    return out;
}

bool ShowView::draw_screen(Clock::time_point now) {
    const ScreenSize size = screen_size(output_);
    drawn_ = size;
    std::vector<std::string> tops;
    for (const ShownUnit& shown : units_) {
        if (several_units_) tops.push_back(unit_title(shown.unit));
        for (std::string& line : unit_top(shown, silent_s(shown, now), true)) tops.push_back(std::move(line));
    }
    std::vector<std::string> groups;
    const ShownUnit& shown = unit(last_unit_);
    if (shown.reported) {
        if (several_units_) groups = {"", unit_title(shown.unit)};
        for (std::string& line : group_lines(shown.view, {size.columns, true}, shown.marked ? &shown.before : nullptr))
            groups.push_back(std::move(line));
    }
    std::string out = kHome;
    for (const std::string& line : watch_screen(tops, groups, size)) out += line + kClearLine + "\n";
    out += kClearBelow;
    return output_.write_line(out);
}

}  // namespace pelhost
