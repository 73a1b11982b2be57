// Standard output carries the documents and nothing else. The plug-in logs with std::cout
// and printf, so the real stdout is kept aside for the documents and fd 1 is pointed at
// nowhere (or a log file, or stderr), where those logs then land.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelhost {

// Where the plug-in's log lines go: a log for the controller's readers, noise on a terminal.
struct PluginLog {
    static constexpr const char* kStandardError = "-";
    std::string path;  // appended to this file; kStandardError: standard error; empty: nowhere
};

enum class WriteResult { written, reader_gone, failed };

// Writes all of `text`, then `tail`, to `fd` (one system call when the pipe takes it all); a
// reader that closed the pipe is told apart from other failures. SIGPIPE must be ignored.
WriteResult write_all(int fd, std::string_view text, std::string_view tail = {});

class DocumentOutput {
public:
    DocumentOutput() = default;
    ~DocumentOutput();
    DocumentOutput(const DocumentOutput&) = delete;
    DocumentOutput& operator=(const DocumentOutput&) = delete;

    bool take_over_stdout(const PluginLog& log, std::string& error);

    // Writes the text (whole lines); false when the reader has gone.
    bool write_line(const std::string& text);
    // Writes `body` and a newline, copying neither.
    bool write_line_of(std::string_view body);
    WriteResult write_text(const std::string& text);

    // The documents go to a terminal.
    bool is_terminal() const;
    // That terminal's size, when it tells.
    bool terminal_size(std::size_t& columns, std::size_t& rows) const;

private:
    int fd_ = -1;
};

}  // namespace pelhost
