/*
 * Checks ParseDemoOptions against whole command lines: the defaults, every option given both as a
 * separate word and with "=", bounds that are inclusive at both ends, and refused lines. Every
 * call goes through Parse, so each test lists only options. A refused line must return error and
 * put the expected reason somewhere in the message.
 */
#include "tools/kxdemo/demo_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

EDemoOptionsParse Parse(std::vector<const char*> args, KXDemoOptions& options,
                        std::string& message) {
    // The list is taken by value, so prepending the program name as argv[0], as a real command
    // line has, leaves the caller's list untouched.
    args.insert(args.begin(), "kxdemo");
    return ParseDemoOptions(static_cast<int>(args.size()), args.data(), options, message);
}

TEST(DemoOptions, DefaultsAndEveryOptionInBothForms) {
    KXDemoOptions options;
    std::string message;
    ASSERT_EQ(Parse({}, options, message), EDemoOptionsParse::ok);
    EXPECT_EQ(options.nClients, 4);
    EXPECT_TRUE(options.connectHost.empty());

    // Mixes both forms on purpose: "--clients 2" and "--fps 60" take the next word, while
    // "--seconds=3" and "--connect=localhost:7000" carry the value after "=". The three flags take
    // none.
    ASSERT_EQ(Parse({"--clients", "2", "--seconds=3", "--fps", "60", "--connect=localhost:7000",
                     "--tcp-only", "--type-check", "--quiet"},
                    options, message),
              EDemoOptionsParse::ok)
        << message;
    EXPECT_EQ(options.nClients, 2);
    EXPECT_EQ(options.nSeconds, 3);
    EXPECT_EQ(options.nFps, 60);
    EXPECT_EQ(options.connectHost, "localhost");
    EXPECT_EQ(options.nConnectPort, 7000u);
    EXPECT_TRUE(options.bTcpOnly && options.bTypeCheck && options.bQuiet);

    // Help wins even though an unknown option follows it, so "--bogus" is never reported here.
    EXPECT_EQ(Parse({"--quiet", "--help", "--bogus"}, options, message), EDemoOptionsParse::help);
}

TEST(DemoOptions, BadCommandLinesAreRefusedWithTheReason) {
    struct Case {
        std::vector<const char*> args;
        const char* reason;
    };
    // Each reason is found by substring, so the message may hold more text around it. Values must
    // be whole numbers in range, with no trailing characters and no empty string.
    const Case cases[] = {
        {{"--clients", "0"}, "bad value for --clients"},   // at least one client
        {{"--clients", "17"}, "bad value for --clients"},  // one past the most
        {{"--clients", "-1"}, "bad value for --clients"},
        {{"--clients", "4x"}, "bad value for --clients"},
        {{"--seconds", "99999999999"}, "bad value for --seconds"},  // would overflow int
        {{"--fps", ""}, "bad value for --fps"},
        {{"--seconds"}, "--seconds needs a value"},
        {{"--connect", "7000"}, "bad value for --connect"},    // no host
        {{"--connect", ":7000"}, "bad value for --connect"},   // empty host
        {{"--connect", "host:0"}, "bad value for --connect"},  // port 0 cannot be dialled
        {{"--connect", "host:65536"}, "bad value for --connect"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--bogus"}, "unknown option --bogus"},
        {{"stray"}, "unknown option stray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        KXDemoOptions options;
        std::string message;
        EXPECT_EQ(Parse(c.args, options, message), EDemoOptionsParse::error);
        // Only the message is checked, not what the options hold after a refusal.
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST(DemoOptions, BoundsAreInclusive) {
    KXDemoOptions options;
    std::string message;
    // "16" is the most clients (k_nMaxClients, as checked below) and "1" is the fewest seconds.
    // "::1:65535" shows that a host may itself hold colons.
    ASSERT_EQ(
        Parse({"--clients", "16", "--seconds", "1", "--connect", "::1:65535"}, options, message),
        EDemoOptionsParse::ok)
        << message;
    EXPECT_EQ(options.nClients, KXDemoOptions::k_nMaxClients);
    EXPECT_EQ(options.nSeconds, 1);
    EXPECT_EQ(options.connectHost, "::1");  // split at the last colon
    EXPECT_EQ(options.nConnectPort, 65535u);
}

}  // namespace
