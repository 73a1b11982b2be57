#include "host/view/show_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "host/view/signal_table.h"

namespace pelhost {

namespace {

std::size_t terminal_width(const DocumentOutput& output) {
    if (!output.is_terminal()) return 0;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) return static_cast<std::size_t>(std::atoi(columns));
    return 80;
}

}  // namespace

ShowView::ShowView(DocumentOutput& output, bool watch, bool several_units)
    : output_(output), watch_(watch), several_units_(several_units), width_(terminal_width(output)) {}

bool ShowView::take(const CycleReport& report) {
    if (!report.parsed)
        return output_.write_line("unit " + std::to_string(report.unit) +
                                  ": the document is not JSON: " + report.parse_error);
    const SignalView view = view_of(*report.parsed);
    const auto before = previous_.find(report.unit);
    const bool mark = watch_ && before != previous_.end();

    std::string out;
    // Home and clear: the next cycle replaces this one on a terminal.
    if (watch_ && width_ > 0 && !several_units_) out += "\x1b[H\x1b[2J";
    if (several_units_ || watch_) out += "== unit " + std::to_string(report.unit) + " ==\n";
    out += "updated " + (view.update_time.empty() ? std::string("(no time)") : view.update_time) + "\n";
    out += "link " + report.status + "\n\n";
    out += render_view(view, width_, mark ? &before->second : nullptr);
    if (watch_ || several_units_) out += "\n";
    previous_[report.unit] = values_of(view);
    return output_.write_line(out);
}

}  // namespace pelhost
