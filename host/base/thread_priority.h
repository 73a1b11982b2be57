// The host's helper threads (HTTP workers, documents, history) give way to the poll loop.
#pragma once

namespace pelhost {

// Lowers the calling thread's scheduling priority (nice +10): when a helper thread and the
// poll loop want the same CPU, the poll loop wins.
void yield_to_polling();

}  // namespace pelhost
