// pelmora-host scan: which units answer on a line, and at which speed and framing.
#pragma once

#include "host/cli/options.h"

namespace pelhost {

// The line speeds and framings a scan tries, in this order: the common ones first.
inline constexpr int kScanSpeeds[] = {9600, 19200, 4800, 2400, 38400, 57600, 115200};
inline constexpr const char* kScanFramings[] = {"8N1", "8E1", "8O1", "8N2"};
// How long a scan waits for an address to answer, unless --timeout says otherwise: a UPS
// answers a one-register read within tens of milliseconds.
inline constexpr int kScanWaitMs = 50;

// For each speed and framing (those of --baud and --framing alone when given), asks every
// unit address (those of --unit when given) for one input register, and prints one line a
// unit that answers: "unit 17 at 19200 Bd 8E1". A setting is left at the first sign that it
// is not the line's (bytes that form no answer); the scan ends after the first setting at which
// units answered, as every unit on a line talks at its one speed. Returns the exit status: 0
// when a unit answered, 3 when none did.
int run_scan_command(const Options& options);

}  // namespace pelhost
