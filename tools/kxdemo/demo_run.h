#ifndef TOOLS_KXDEMO_DEMO_RUN_H_
#define TOOLS_KXDEMO_DEMO_RUN_H_

// RunDemo: one whole kxdemo run.
//
// Starts the reference server in this process on a loopback port (or uses the one the
// options name), connects the clients in parallel, each on a host thread of its own, lets
// them play for the options' seconds, brings the tables to rest, and prints the report to
// out: per client its machine id, rows seen, chat lines, latency, bytes and messages; the
// packet filter's catch; the ping; the checks; the run's duration. Progress lines go to
// out too unless the options say quiet. The phases are timed with CProfiler into
// "kxdemo-profiler.log" in the current folder; every client's auto mutex reports to the
// lock-status area while the run lasts, so kxstatus can watch it.
//
// Returns the exit status: 0 when every check holds, 1 otherwise (also when the run
// cannot start).
//
// Thread safety: one run at a time per process (it sets process-wide switches: packet
// type checking, stream-only sending, status reporting).

#include <cstdio>

#include "tools/kxdemo/demo_options.h"

int RunDemo(const KXDemoOptions& options, FILE* out);

#endif  // TOOLS_KXDEMO_DEMO_RUN_H_
