// pelmora-host show: the document of a cycle as a grouped table on the terminal, once or
// (--watch) redrawn every cycle with the values that changed marked.
#pragma once

#include <map>
#include <string>

#include "host/run/document_output.h"
#include "host/run/document_sink.h"

namespace pelhost {

class ShowView : public DocumentSink {
public:
    ShowView(DocumentOutput& output, bool watch, bool several_units);

    bool take(const CycleReport& report) override;
    bool reads_values() const override { return true; }

private:
    DocumentOutput& output_;
    bool watch_;
    bool several_units_;
    std::size_t width_;                                           // 0: not a terminal, one signal a line
    std::map<int, std::map<std::string, std::string>> previous_;  // by unit
};

}  // namespace pelhost
