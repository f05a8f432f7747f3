/*
 * Checks that CTime splits a fixed count of seconds into calendar parts, formats and compares
 * them, and rebuilds the same value from its parts. The fixture sets TZ to UTC and calls tzset
 * before each test, so the local-time breakdown gives the same UTC fields on any machine.
 */
#include "kxc/platform/time_value.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class CTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(CTimeTest, PartsAndFormatOfAKnownSecond) {
    CTime time(1000000000);  // 2001-09-09 01:46:40 UTC, a Sunday
    EXPECT_EQ(time.GetYear(), 2001);
    EXPECT_EQ(time.GetMonth(), 9);
    EXPECT_EQ(time.GetDay(), 9);
    EXPECT_EQ(time.GetHour(), 1);
    EXPECT_EQ(time.GetMinute(), 46);
    EXPECT_EQ(time.GetSecond(), 40);
    EXPECT_EQ(time.GetDayOfWeek(), 1);
    EXPECT_EQ(time.Format("%Y-%m-%d %H:%M:%S"), "2001-09-09 01:46:40");
    EXPECT_EQ(time.Format(""), "");
    EXPECT_EQ(CTime(2001, 9, 9, 1, 46, 40), time);
}

TEST_F(CTimeTest, ComparesBySeconds) {
    CTime a(100), b(101);
    EXPECT_TRUE(a < b && b > a && a <= a && a >= a && a != b && a == CTime(100));
    CTime now = CTime::GetCurrentTime();
    EXPECT_GT(now, CTime(1000000000));
    EXPECT_EQ(CTime().GetTime(), 0);
}

}  // namespace
