// A Markdown listing of every signal the document render writes, generated from the same
// tables the render walks (for `pelmora-host signals`).
#pragma once

#include <ostream>

namespace pelmora::signals {

void write_signal_reference(std::ostream& out);

}  // namespace pelmora::signals
