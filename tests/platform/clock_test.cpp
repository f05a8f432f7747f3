#include "kxc/platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(Clock, TickCountAndMultimediaTimeAreOneMonotonicClock) {
    DWORD first = GetTickCount();
    DWORD mm = timeGetTime();
    DWORD second = GetTickCount();
    EXPECT_LE(mm - first, second - first);  // read between the two, wrap-safe
    auto start = std::chrono::steady_clock::now();
    Sleep(20);
    auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(slept, std::chrono::milliseconds(20));
    EXPECT_GE(GetTickCount() - second, 19u);  // millisecond truncation may lose one
}

// Starts the clock just before 2^32 and watches it cross: the raw value falls back to
// small numbers while DWORD differences keep measuring forward.
TEST(Clock, WrapsAt32BitsAndDifferencesStayForward) {
    KXSetTickCountForTest(0xFFFFFFFFu - 30);
    const DWORD before = GetTickCount();
    EXPECT_GE(before, 0xFFFFFFFFu - 30);
    DWORD now = before;
    for (int i = 0; i < 200 && now >= before; ++i) {  // about 40 ms needed, 2 s allowed
        Sleep(10);
        now = GetTickCount();
    }
    ASSERT_LT(now, before) << "clock did not wrap";
    EXPECT_LT(now, 1000u);
    EXPECT_GE(now - before, 31u);
    EXPECT_LT(now - before, 5000u);
}

TEST(Clock, SleepZeroReturns) { Sleep(0); }

}  // namespace
