/*
 * Tests KXWarning, which formats printf-style text and hands it to the global hook
 * gKXProcessWarning, and KXFileTrace, which appends formatted lines to a named file. The default
 * hook appends each warning and a newline to warnings.txt in the working directory. A replaced
 * hook gets the bare text, and a null hook drops it. Because the hook is global, the fixture
 * deletes the file and clears the collected list before each test, and restores the saved hook
 * afterwards.
 */
#include "kxc/frame/kx_warning.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Exists(const char* path) { return std::ifstream(path).good(); }

// A function-local static gives the plain function Collect, which cannot capture anything, a place
// to store what it receives.
std::vector<std::string>& Seen() {
    static std::vector<std::string> seen;
    return seen;
}

void Collect(const char* text) { Seen().push_back(text); }

// Each test starts without warnings.txt and with the default hook, and puts it back.
class WarningTest : public testing::Test {
protected:
    void SetUp() override {
        std::remove("warnings.txt");
        Seen().clear();
        m_savedHook = gKXProcessWarning;
    }
    void TearDown() override { gKXProcessWarning = m_savedHook; }

    void (*m_savedHook)(const char*) = nullptr;
};

TEST_F(WarningTest, DefaultHookAppendsLinesToWarningsTxt) {
    KXWarning("x=%d", 5);
    KXWarning("%s", "second");
    EXPECT_EQ(ReadFile("warnings.txt"), "x=5\nsecond\n");
}

TEST_F(WarningTest, ReplacedHookGetsEveryWarningAndTheFileNone) {
    gKXProcessWarning = Collect;
    KXWarning("x=%d", 5);
    KXWarning("y");
    EXPECT_EQ(Seen(), (std::vector<std::string>{"x=5", "y"}));
    EXPECT_FALSE(Exists("warnings.txt"));

    gKXProcessWarning = nullptr;  // drops warnings instead of crashing
    KXWarning("dropped");
    EXPECT_FALSE(Exists("warnings.txt"));
}

TEST_F(WarningTest, OverlongWarningIsCutAtTheFormatBuffer) {
    gKXProcessWarning = Collect;
    std::string huge(5000, 'w');
    KXWarning("%s%s", huge.c_str(), huge.c_str());
    ASSERT_EQ(Seen().size(), 1u);
    // The 10000 formatted characters reach the hook in one call, and only the first 1279 of them
    // survive.
    EXPECT_EQ(Seen()[0], std::string(1279, 'w'));
}

TEST(FileTrace, AppendsLinesAndIgnoresUnopenableFiles) {
    std::remove("trace.log");
    KXFileTrace("trace.log", "step %d of %s", 1, "load");
    KXFileTrace("trace.log", "done");
    EXPECT_EQ(ReadFile("trace.log"), "step 1 of load\ndone\n");

    KXFileTrace("no-such-folder/trace.log", "lost");  // nothing written, nothing thrown
    EXPECT_FALSE(Exists("no-such-folder/trace.log"));
}

}  // namespace
