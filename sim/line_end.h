// Where the simulator's requests arrive and its answers go: a serial line (or a
// pseudo-terminal of its own), or the TCP connection of the master it serves.
#pragma once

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
};

}  // namespace upssim
