#include "kxc/util/profiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kxc/platform/clock.h"
#include "kxc/platform/file.h"

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::remove(kLog);
        CProfiler::LogFileName = kLog;
    }
    void TearDown() override {
        CProfiler::LogFileName = "profiler.log";
        std::remove(kLog);
    }

    // Stops `profiler` as if `elapsed` milliseconds had passed since Start. The clock keeps
    // running, so a reading is only kept when no millisecond boundary fell inside Stop.
    static unsigned long StopAfter(CProfiler& profiler, DWORD elapsed) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            std::remove(kLog);
            const DWORD before = GetTickCount();
            profiler.m_dwStartTick = before - elapsed;
            const unsigned long result = profiler.Stop();
            if (GetTickCount() == before) {
                return result;
            }
        }
        ADD_FAILURE() << "the clock never stood still for one Stop";
        return 0;
    }

    static constexpr const char* kLog = "profiler_test.log";
};

TEST_F(ProfilerTest, LogsTheLineWithTwoDecimalsAcrossTheTickWrap) {
    KXSetTickCountForTest(500);  // just past the wrap: the start tick lies before it
    CProfiler profiler(CProfiler::LOG_TOFILE);
    profiler.Start(nullptr);
    EXPECT_EQ(StopAfter(profiler, 1234), 1234u);
    EXPECT_EQ(ReadAll(kLog), "The operation took 1.23 seconds.\r\n");

    // A second Stop appends; it does not truncate.
    profiler.Start("load map");
    profiler.m_dwStartTick = GetTickCount() - 5000;
    profiler.Stop();
    const std::string text = ReadAll(kLog);
    EXPECT_EQ(text.rfind("The operation took 1.23 seconds.\r\nload map took 5.0", 0), 0u) << text;
}

TEST_F(ProfilerTest, LogNoneWritesNothingAndReturnsTheElapsedTime) {
    CProfiler profiler;
    profiler.Start("quiet");
    EXPECT_EQ(StopAfter(profiler, 250), 250u);
    EXPECT_FALSE(std::ifstream(kLog).good());
}

TEST_F(ProfilerTest, UnopenableLogMakesStopReturnZero) {
    CProfiler profiler(CProfiler::LOG_TOFILE);
    profiler.Start("lost");

    CProfiler::LogFileName = "no-such-folder/profiler.log";
    profiler.m_dwStartTick = GetTickCount() - 100;
    EXPECT_EQ(profiler.Stop(), 0u);

    // Another writer holds the file: the open fails at once and the measurement is lost.
    CProfiler::LogFileName = kLog;
    CFile other;
    ASSERT_TRUE(other.Open(kLog, CFile::modeCreate | CFile::modeWrite | CFile::shareDenyWrite));
    EXPECT_EQ(profiler.Stop(), 0u);
    other.Close();
    EXPECT_EQ(ReadAll(kLog), "");
}

TEST_F(ProfilerTest, LongNamesAreCutTo99Characters) {
    const std::string name(150, 'n');
    CProfiler profiler;
    profiler.Start(name.c_str());
    EXPECT_EQ(std::string(profiler.m_szOperation), name.substr(0, 99));
}

}  // namespace
