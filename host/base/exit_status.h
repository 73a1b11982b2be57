// The exit statuses of pelmora-host, as --help and the README list them: scripts tell by
// these what became of a run.
#pragma once

namespace pelhost {

// Every asked cycle completed, the write was confirmed, the text was written.
constexpr int kExitDone = 0;
// A write not confirmed; the history store, the line, the simulator or the output failed.
constexpr int kExitFailed = 1;
// Bad use: options, port, plug-in, settings, history file, signal names.
constexpr int kExitBadUse = 2;
// The deadline passed before every asked cycle completed.
constexpr int kExitDeadline = 3;
// scan: no unit answered at any speed and framing tried.
constexpr int kExitNothingAnswered = 3;

// Stopped by signal `signal_number` before the run's end: 128+N, as shells report it.
constexpr int exit_status_of_signal(int signal_number) { return 128 + signal_number; }

// A forked child that could not start its program ends so, as shells report it.
constexpr int kExitCannotRun = 127;

}  // namespace pelhost
