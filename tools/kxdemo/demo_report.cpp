/*
 * Formats kxdemo's report text: four lines per client from its stats, one ping line chosen by
 * whether the ping started and whether a reply came, and the list of checks with a closing result
 * line.
 */
#include "tools/kxdemo/demo_report.h"

namespace {

// The status text without its line end.
std::string Trimmed(const std::string& text) {
    std::string out = text;
    // Strips every trailing CR and LF so the status can sit inside parentheses on one line.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

void PrintClientReport(FILE* out, const KXDemoClientStats& s) {
    fprintf(out, "  client %d: machine id %u, %u frames, walked %d linear and %d easing legs\n",
            s.nIndex, static_cast<unsigned>(s.dwMachineId), static_cast<unsigned>(s.dwFrames),
            s.nLinearLegs, s.nEasingLegs);
    fprintf(out,
            "    rows: players %d (%u updates from the server), chat %d; chat lines %u sent, %u "
            "received\n",
            s.nPlayerRows, static_cast<unsigned>(s.dwPlayerUpdates), s.nChatRows,
            static_cast<unsigned>(s.dwChatSent), static_cast<unsigned>(s.dwChatReceived));
    fprintf(out,
            "    latency %u ms (%u probes answered); table bytes sent / received: players %u / "
            "%u, chat %u / %u\n",
            static_cast<unsigned>(s.dwLatency), static_cast<unsigned>(s.dwProbes),
            static_cast<unsigned>(s.dwPlayersSent), static_cast<unsigned>(s.dwPlayersReceived),
            static_cast<unsigned>(s.dwChatTableSent), static_cast<unsigned>(s.dwChatTableReceived));
    fprintf(out,
            "    socket: %u B in %u messages sent, %u B in %u received; %u..%u ms between "
            "receives\n",
            static_cast<unsigned>(s.dwSocketBytesSent),
            static_cast<unsigned>(s.dwSocketMessagesSent),
            static_cast<unsigned>(s.dwSocketBytesReceived),
            static_cast<unsigned>(s.dwSocketMessagesReceived),
            static_cast<unsigned>(s.dwMinRecvTick), static_cast<unsigned>(s.dwMaxRecvTick));
}

std::string DescribePing(bool bStarted, const std::string& status, const std::string& reply,
                         int roundTrip) {
    if (!bStarted) {
        // Opening a raw socket needs root or CAP_NET_RAW; without them Start fails here.
        if (status.compare(0, 11, "WSASocket()") == 0) {
            return "ping 127.0.0.1: raw sockets refused (" + Trimmed(status) +
                   "; needs root or CAP_NET_RAW), skipped";
        }
        return "ping 127.0.0.1: could not start (" + Trimmed(status) + "), skipped";
    }
    // The ping started but no reply text came, so only the status is shown.
    if (reply.empty()) {
        return "ping 127.0.0.1: no reply (" + Trimmed(status) + ")";
    }
    return "ping 127.0.0.1: " + reply + " round trip " + std::to_string(roundTrip) + " ms";
}

bool PrintChecks(FILE* out, const std::vector<KXDemoCheck>& checks) {
    int nFailed = 0;
    fprintf(out, "checks:\n");
    for (const KXDemoCheck& check : checks) {
        nFailed += check.bOk ? 0 : 1;
        fprintf(out, "  [%s] %s%s%s\n", check.bOk ? "ok" : "FAILED", check.name.c_str(),
                check.detail.empty() ? "" : ": ", check.detail.c_str());
    }
    // An empty list counts as a failure: it prints "0 of 0 checks FAILED" and returns false.
    const bool bAllOk = nFailed == 0 && !checks.empty();
    if (bAllOk) {
        fprintf(out, "result: all %zu checks passed\n", checks.size());
    } else {
        fprintf(out, "result: %d of %zu checks FAILED\n", nFailed, checks.size());
    }
    return bAllOk;
}
