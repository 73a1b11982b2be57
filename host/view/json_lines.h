// The poll command's output: one line per completed cycle, the document exactly as the
// plug-in wrote it; with several units wrapped as {"unit":N,"document":...}.
#pragma once

#include "host/run/document_output.h"
#include "host/run/document_sink.h"

namespace pelhost {

class JsonLines : public DocumentSink {
public:
    JsonLines(DocumentOutput& output, bool several_units, bool utf8)
        : output_(output), several_units_(several_units), utf8_(utf8) {}

    bool take(const CycleReport& report) override;

private:
    DocumentOutput& output_;
    bool several_units_;
    bool utf8_;
};

}  // namespace pelhost
