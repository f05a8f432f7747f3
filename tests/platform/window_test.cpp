#include "kxc/platform/window.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowTest, HandleCallsReachTheWindowOnlyWhileItExists) {
    HWND hWnd = nullptr;
    {
        CWnd wnd;
        EXPECT_FALSE(EnableWindow(wnd.m_hWnd, FALSE));  // not created: no handle
        ASSERT_TRUE(wnd.CreateHeadless());
        hWnd = wnd.m_hWnd;
        EXPECT_TRUE(IsWindowEnabled(hWnd));
        EXPECT_FALSE(EnableWindow(hWnd, FALSE));  // it was enabled
        EXPECT_FALSE(wnd.IsWindowEnabled());
        EXPECT_FALSE(IsWindowEnabled(hWnd));
        EXPECT_TRUE(EnableWindow(hWnd, TRUE));  // it was disabled
        EXPECT_TRUE(wnd.IsWindowEnabled());

        wnd.DestroyWindow();
        EXPECT_FALSE(EnableWindow(hWnd, FALSE));
        EXPECT_TRUE(wnd.IsWindowEnabled());  // untouched by the stale handle
        ASSERT_TRUE(wnd.CreateHeadless());
        EXPECT_NE(wnd.m_hWnd, hWnd);  // handles are not reused
        hWnd = wnd.m_hWnd;
        EXPECT_TRUE(IsWindowEnabled(hWnd));
    }
    // Destroyed with the object.
    EXPECT_FALSE(IsWindowEnabled(hWnd));
    EXPECT_FALSE(EnableWindow(hWnd, TRUE));
}

}  // namespace
