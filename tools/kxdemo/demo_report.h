#ifndef TOOLS_KXDEMO_DEMO_REPORT_H_
#define TOOLS_KXDEMO_DEMO_REPORT_H_

// The text of kxdemo's report: per-client lines, the ping line and the list of checks.
//
// Thread safety: plain functions on their arguments.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/kxdemo/demo_client.h"

// One check of the run: what was checked, whether it held, and what was seen.
struct KXDemoCheck {
    std::string name;
    bool bOk;
    std::string detail;
};

// Four lines about one client: identity and play, rows and chat, latency and table
// traffic, socket statistics.
void PrintClientReport(FILE* out, const KXDemoClientStats& s);

// One line about the ping of 127.0.0.1. bStarted: CPing::Start succeeded. status: the
// status text (GetResult), reply: the last reply text (empty when none came),
// roundTrip: the last round trip in milliseconds. A ping refused its raw socket says so:
// the demo goes on without it.
std::string DescribePing(bool bStarted, const std::string& status, const std::string& reply,
                         int roundTrip);

// Prints "[ok]" or "[FAILED]" per check and a final result line; true when every check
// holds (and there is at least one).
bool PrintChecks(FILE* out, const std::vector<KXDemoCheck>& checks);

#endif  // TOOLS_KXDEMO_DEMO_REPORT_H_
