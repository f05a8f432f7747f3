/*
 * Tests CTraceInfoDlg, a dialog on template 129 that shows m_strInfo in a text field and copies
 * the field back only when closed with OK. SetModalDialogRunner replaces the modal loop with a
 * callback that gets the dialog, so each test can read and type into the field and choose the
 * result. TearDown clears the runner so that it does not leak into later tests.
 */
#include "kxc/game/trace_info_dlg.h"

#include <gtest/gtest.h>

namespace {

class TraceInfoDlgTest : public testing::Test {
protected:
    void TearDown() override { SetModalDialogRunner(nullptr); }
};

TEST_F(TraceInfoDlgTest, ShowsTheTextAndKeepsWhatWasTypedOnlyAfterOk) {
    struct Case {
        const char* name;
        const char* before;
        int answer;
        const char* after;
    } cases[] = {
        {"empty field by default, typed text after OK", nullptr, IDOK, "typed"},
        {"set text is shown, typed text after OK", "trace: 42 ms", IDOK, "typed"},
        {"cancel leaves the text", "trace: 42 ms", IDCANCEL, "trace: 42 ms"},
        // Korean text passes through as code page 949 bytes.
        {"two-byte text", "\xC7\xD1\xB1\xDB", IDOK, "typed"},  // 한글
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd parent;
        CTraceInfoDlg dlg(&parent);
        EXPECT_EQ(dlg.m_nIDTemplate, 129u);
        EXPECT_EQ(dlg.m_pParentWnd, &parent);
        EXPECT_EQ(dlg.m_strInfo, "");
        if (c.before != nullptr) {
            dlg.m_strInfo = c.before;
        }
        CString shown;
        bool parentEnabled = true;
        // The runner records what the field showed and whether the parent was enabled, types new
        // text, and then answers as the case asks.
        SetModalDialogRunner([&](CDialog& d) {
            d.GetDlgItemText(1000, shown);
            parentEnabled = parent.IsWindowEnabled();
            d.SetDlgItemText(1000, "typed");
            return c.answer;
        });
        EXPECT_EQ(dlg.DoModal(), c.answer);
        EXPECT_EQ(shown, c.before != nullptr ? c.before : "");
        EXPECT_FALSE(parentEnabled);  // the owner is disabled while the dialog runs
        EXPECT_TRUE(parent.IsWindowEnabled());
        EXPECT_EQ(dlg.m_strInfo, c.after);
    }
}

TEST_F(TraceInfoDlgTest, InitialisationFillsTheFieldAndDeclinesFocus) {
    CTraceInfoDlg dlg;
    EXPECT_EQ(dlg.m_pParentWnd, nullptr);
    dlg.m_strInfo = "info";
    dlg.CreateHeadless();
    // Returning false from dialog initialisation tells Windows not to give focus to the default
    // control.
    EXPECT_FALSE(dlg.OnInitDialog());
    CString field;
    dlg.GetDlgItemText(1000, field);
    EXPECT_EQ(field, "info");
    // Its message map adds nothing to the dialog's.
    const AFX_MSGMAP* map = dlg.GetMessageMap();
    // A zero message ends the entry list at once, and the base map is CDialog's own.
    EXPECT_EQ(map->lpEntries[0].nMessage, 0u);
    EXPECT_EQ(map->pfnGetBaseMap(), CDialog::GetThisMessageMap());
}

}  // namespace
