/*
 * Checks that GetInputFromDialog hands back its default, or an empty string for null, without
 * running any dialog, and that CInputDlg copies m_strInput into control 1001 and back through a
 * substituted modal runner.
 */
#include "kxc/frame/input_dialog.h"

#include <gtest/gtest.h>

#include "kxc/frame/internal/input_dlg.h"

namespace {

class InputDialogTest : public testing::Test {
protected:
    // Resets the runner so no later test calls a lambda whose captured locals are gone.
    void TearDown() override { SetModalDialogRunner(nullptr); }
};

TEST_F(InputDialogTest, ReturnsTheDefaultAndShowsNothing) {
    int runs = 0;
    SetModalDialogRunner([&](CDialog&) {
        ++runs;
        return IDOK;
    });
    EXPECT_EQ(GetInputFromDialog("Name", "abc"), "abc");
    EXPECT_EQ(GetInputFromDialog("Name", nullptr), "");
    EXPECT_EQ(runs, 0);
}

TEST_F(InputDialogTest, DialogBindsItsFieldToTheInput) {
    CInputDlg dlg;
    EXPECT_EQ(dlg.m_nIDTemplate, 130u);
    dlg.m_strInput = "abc";
    CString shown;
    SetModalDialogRunner([&](CDialog& d) {
        d.GetDlgItemText(1001, shown);
        d.SetDlgItemText(1001, "typed");
        return IDOK;
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(shown, "abc");
    EXPECT_EQ(dlg.m_strInput, "typed");
}

}  // namespace
