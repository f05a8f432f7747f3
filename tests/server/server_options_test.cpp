/*
 * Tests the server's command-line parser: the defaults with no arguments, every option in both its
 * "--opt value" and "--opt=value" forms, help taking precedence, and malformed command lines that
 * must fail with a message. Each test starts from fresh options and message objects.
 */
#include "tools/kxserver/server_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

EServerOptionsParse Parse(std::vector<const char*> args, KXServerOptions& options,
                          std::string& message) {
    // Puts a program name first, so the test arguments sit after it, where a real command line
    // puts them.
    args.insert(args.begin(), "kxserver");
    return ParseServerOptions(static_cast<int>(args.size()), args.data(), options, message);
}

TEST(ServerOptionsTest, DefaultsAcceptAnyClientAndProbeEverySecond) {
    KXServerOptions options;
    std::string message;
    ASSERT_EQ(Parse({}, options, message), EServerOptionsParse::ok);
    EXPECT_EQ(options.nPort, 0u);
    EXPECT_FALSE(options.bCheckType);
    EXPECT_FALSE(options.bCheckVersion);
    EXPECT_FALSE(options.bCheckChecksum);
    EXPECT_EQ(options.dwLatencyIntervalMs, 1000u);
    EXPECT_FALSE(options.bEcho);
    EXPECT_TRUE(options.tableIds.empty());
}

TEST(ServerOptionsTest, EveryOptionInBothForms) {
    KXServerOptions options;
    std::string message;
    // The checksum 4294967295 is the largest 32-bit value (0xFFFFFFFF) and must be accepted, as
    // must a latency interval of 0.
    ASSERT_EQ(Parse({"--port", "4000", "--check-type", "--version=1.2.300", "--checksum",
                     "4294967295", "--latency-interval=0", "--echo", "--tables", "2,3,70000",
                     "--max-rows=5", "--quiet"},
                    options, message),
              EServerOptionsParse::ok)
        << message;
    EXPECT_EQ(options.nPort, 4000u);
    EXPECT_TRUE(options.bCheckType);
    EXPECT_TRUE(options.bCheckVersion);
    EXPECT_TRUE(options.version == ZTVERSIONINFO(1, 2, 300));
    EXPECT_TRUE(options.bCheckChecksum);
    EXPECT_EQ(options.dwChecksum, 0xFFFFFFFFu);
    EXPECT_EQ(options.dwLatencyIntervalMs, 0u);
    EXPECT_TRUE(options.bEcho);
    EXPECT_EQ(options.tableIds, (std::vector<DWORD>{2, 3, 70000}));
    EXPECT_EQ(options.nMaxRows, 5u);
    EXPECT_TRUE(options.bQuiet);
}

TEST(ServerOptionsTest, HelpWinsOverWhatFollows) {
    KXServerOptions options;
    std::string message;
    // The unknown option after --help would be an error on its own, yet the result is help, not
    // error.
    EXPECT_EQ(Parse({"--help", "--bogus"}, options, message), EServerOptionsParse::help);
    EXPECT_NE(std::string(ServerUsage()).find("--latency-interval"), std::string::npos);
}

TEST(ServerOptionsTest, BadCommandLinesAreRefusedWithAReason) {
    struct Case {
        const char* name;
        std::vector<const char*> args;
    } cases[] = {
        {"unknown option", {"--bogus"}},
        {"missing value", {"--port"}},
        {"port above 65535", {"--port", "65536"}},
        {"negative port", {"--port", "-1"}},
        {"trailing text", {"--port", "12x"}},
        {"version with two parts", {"--version", "1.2"}},
        {"version byte above 255", {"--version", "256.0.0"}},
        {"build above 65535", {"--version", "1.0.65536"}},
        {"checksum above 32 bits", {"--checksum", "4294967296"}},
        {"empty table id", {"--tables", "2,,3"}},
        {"flag with a value", {"--echo=1"}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since every case runs through the same
        // assertions.
        SCOPED_TRACE(c.name);
        KXServerOptions options;
        std::string message;
        EXPECT_EQ(Parse(c.args, options, message), EServerOptionsParse::error);
        // A refusal is expected to carry a non-empty reason.
        EXPECT_FALSE(message.empty());
    }
}

}  // namespace
