// Standard output carries the document lines and nothing else. The plug-in logs with
// std::cout and printf, so the real stdout is kept aside for the documents and fd 1 is
// pointed at stderr, where those logs then land.
#pragma once

#include <string>

namespace pelhost {

class DocumentOutput {
public:
    DocumentOutput() = default;
    ~DocumentOutput();
    DocumentOutput(const DocumentOutput&) = delete;
    DocumentOutput& operator=(const DocumentOutput&) = delete;

    bool take_over_stdout(std::string& error);

    // Writes one line (the text ends in "\n"); false when the reader has gone.
    bool write_line(const std::string& text);

private:
    int fd_ = -1;
};

}  // namespace pelhost
