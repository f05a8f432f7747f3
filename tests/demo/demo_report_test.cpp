/*
 * Tests PrintChecks' summary and result, and DescribePing's one line for each way a ping can end.
 * Printed captures everything PrintChecks writes in memory rather than on a terminal.
 */
#include "tools/kxdemo/demo_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What PrintChecks writes, and its result.
std::string Printed(const std::vector<KXDemoCheck>& checks, bool& bOk) {
    char* text = nullptr;
    size_t size = 0;
    // open_memstream gives a stream whose buffer grows as it is written. The stream owns the
    // buffer until it is closed.
    FILE* out = open_memstream(&text, &size);
    bOk = PrintChecks(out, checks);
    // Closing flushes the stream, and only then do text and size hold the final output.
    fclose(out);
    std::string result(text, size);
    // After fclose, the buffer belongs to the caller and must be freed here.
    free(text);
    return result;
}

TEST(DemoReport, ChecksPassOnlyWhenEveryOneHolds) {
    bool bOk = false;
    std::string text = Printed({{"a", true, ""}, {"b", true, "2 of 2"}}, bOk);
    EXPECT_TRUE(bOk);
    EXPECT_NE(text.find("[ok] b: 2 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("result: all 2 checks passed"), std::string::npos) << text;

    text = Printed({{"a", true, ""}, {"b", false, "1 of 2"}}, bOk);
    EXPECT_FALSE(bOk);
    EXPECT_NE(text.find("[FAILED] b: 1 of 2"), std::string::npos) << text;
    EXPECT_NE(text.find("1 of 2 checks FAILED"), std::string::npos) << text;

    // A run that checked nothing proved nothing.
    Printed({}, bOk);
    EXPECT_FALSE(bOk);
}

TEST(DemoReport, PingLineSaysWhyThereIsNoRoundTrip) {
    struct Case {
        bool bStarted;
        const char* status;
        const char* reply;
        const char* expected;
    };
    // Each case traces one ending. An unstarted ping with a refused raw socket gets a privilege
    // hint, and any other unstarted ping just "could not start". A started ping with no reply says
    // "no reply", and a reply gets a round-trip time in ms. The status's trailing newline never
    // appears in the line.
    const Case cases[] = {
        {false, "WSASocket() failed: 10013\n", "",
         "ping 127.0.0.1: raw sockets refused (WSASocket() failed: 10013; needs root or "
         "CAP_NET_RAW), skipped"},
        {false, "Unable to resolve x\n", "",
         "ping 127.0.0.1: could not start (Unable to resolve x), skipped"},
        {true, "timed out\n", "", "ping 127.0.0.1: no reply (timed out)"},
        {true, "",
         "60 bytes from 127.0.0.1:", "ping 127.0.0.1: 60 bytes from 127.0.0.1: round trip 0 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(DescribePing(c.bStarted, c.status, c.reply, 0), c.expected);
    }
}

}  // namespace
