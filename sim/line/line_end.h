// Where the simulator's requests arrive and its answers go: a serial line (or a
// pseudo-terminal of its own), or the TCP connection of the master it serves.
#pragma once

#include <optional>

#include "sim/line/line_mismatch.h"

namespace upssim {

class LineEnd {
public:
    virtual ~LineEnd() = default;

    virtual int fd() const = 0;  // -1 while there is none
    // False while nobody is there to read an answer.
    virtual bool peer_present() const = 0;
    // Drops answer bytes a departed peer left unread, where they would greet the next one.
    virtual void discard_unread_output() const = 0;
    // Drops request bytes not read yet.
    virtual void discard_pending_input() const = 0;
    // The speed and framing the master set on its end, where they can be read; none else.
    virtual std::optional<LineSettings> master_settings() const { return std::nullopt; }
};

}  // namespace upssim
