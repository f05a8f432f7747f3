/*
 * Tests the dialog layer: DoModal driven through a replaceable runner, data exchange between
 * members and controls, window texts and control ids, message-map chaining, and the console runner
 * fed from a pipe and a pseudo-terminal. DoModal creates the window, fills the controls from the
 * members, and hands the dialog to whatever runner SetModalDialogRunner installed. Only on IDOK
 * are control texts copied back, and the window is gone when DoModal returns. The runner is a
 * shared setting, so DialogTest resets it after every test.
 */
#include "kxc/platform/dialog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kxc/platform/internal/console_dialog_runner.h"

namespace {

class CNameDlg : public CDialog {
public:
    explicit CNameDlg(CWnd* pParent = nullptr) : CDialog(77, pParent) {}

    CString m_strName;
    CString m_strCity;

protected:
    // Binds control 10 to m_strName and control 11 to m_strCity; DoModal uses these bindings to
    // fill the controls before the runner and, only after IDOK, to copy the control texts back.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 10, m_strName);
        DDX_Text(pDX, 11, m_strCity);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CNameDlg, CDialog)
END_MESSAGE_MAP()

// Restores the default runner when a test ends, whatever it set.
class DialogTest : public testing::Test {
protected:
    // SetModalDialogRunner(nullptr) puts back the default runner, so a lambda that captures one
    // test's locals is never called by a later test.
    void TearDown() override { SetModalDialogRunner(nullptr); }
};

TEST_F(DialogTest, RunnerSeesMembersAndItsAnswerDecidesWhatComesBack) {
    struct Case {
        const char* name;
        int answer;
        const char* nameAfter;
    } cases[] = {
        {"OK pulls the typed text into the member", IDOK, "typed"},
        {"cancel leaves the member as it was", IDCANCEL, "before"},
        {"another answer ends the dialog untouched", 7, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWnd parent;
        CNameDlg dlg(&parent);
        dlg.m_strName = "before";
        dlg.m_strCity = "Seoul";
        CString shownName, shownCity;
        // The runner runs while the dialog is live. It checks that the window exists and the
        // parent is disabled, records what the controls show, then edits control 10, so the answer
        // alone decides whether that edit reaches the member.
        SetModalDialogRunner([&](CDialog& d) {
            EXPECT_EQ(&d, &dlg);
            EXPECT_NE(d.m_hWnd, nullptr);
            EXPECT_FALSE(parent.IsWindowEnabled());
            d.GetDlgItemText(10, shownName);
            d.GetDlgItemText(11, shownCity);
            d.SetDlgItemText(10, "typed");
            return c.answer;
        });
        EXPECT_EQ(dlg.DoModal(), c.answer);
        EXPECT_EQ(shownName, "before");
        EXPECT_EQ(shownCity, "Seoul");
        EXPECT_EQ(dlg.m_strName, c.nameAfter);
        EXPECT_EQ(dlg.m_strCity, "Seoul");
        EXPECT_EQ(dlg.m_hWnd, nullptr);
        EXPECT_TRUE(dlg.GetDlgItemIds().empty());  // controls go with the window
        EXPECT_TRUE(parent.IsWindowEnabled());
    }
}

// DoModal re-enables the parent only if it was enabled on entry; a parent that was already
// disabled stays disabled.
TEST_F(DialogTest, ParentDisabledBeforeStaysDisabled) {
    CWnd parent;
    parent.EnableWindow(FALSE);
    CNameDlg dlg(&parent);
    SetModalDialogRunner([](CDialog&) { return IDOK; });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(parent.IsWindowEnabled());
}

TEST(Window, TextsAreBoundedAndMissingControlsAreEmpty) {
    CWnd wnd;
    wnd.SetWindowText("Title text");
    char small[6] = "zzzzz";
    // GetWindowText copies at most size minus one characters and terminates: six bytes give five
    // characters of "Title text", and a size of zero copies nothing.
    EXPECT_EQ(wnd.GetWindowText(small, sizeof small), 5);
    EXPECT_STREQ(small, "Title");
    EXPECT_EQ(wnd.GetWindowText(small, 0), 0);
    EXPECT_EQ(wnd.GetWindowTextLength(), 10);

    char item[8] = "junk";
    // Asking for a control that does not exist returns zero and still clears the buffer.
    EXPECT_EQ(wnd.GetDlgItemText(99, item, sizeof item), 0);
    EXPECT_STREQ(item, "");
    wnd.SetDlgItemText(5, "b");
    wnd.SetDlgItemText(3, "a");
    wnd.SetDlgItemText(5, "c");
    EXPECT_EQ(wnd.GetDlgItemIds(), (std::vector<int>{5, 3}));  // creation order
    EXPECT_EQ(wnd.GetDlgItemText(5, item, sizeof item), 1);
    EXPECT_STREQ(item, "c");
}

TEST(Window, HandlesAreUniqueAndEnableReportsThePreviousState) {
    CWnd a, b;
    EXPECT_EQ(a.m_hWnd, nullptr);
    a.CreateHeadless();
    b.CreateHeadless();
    EXPECT_NE(a.m_hWnd, nullptr);
    EXPECT_NE(a.m_hWnd, b.m_hWnd);
    EXPECT_TRUE(a.DestroyWindow());
    EXPECT_FALSE(a.DestroyWindow());

    EXPECT_FALSE(a.EnableWindow(FALSE));  // was enabled
    EXPECT_TRUE(a.EnableWindow(TRUE));    // was disabled
}

TEST(Window, MessageMapChainsToItsBase) {
    CNameDlg dlg;
    const AFX_MSGMAP* map = dlg.GetMessageMap();
    ASSERT_NE(map->pfnGetBaseMap, nullptr);
    EXPECT_EQ(map->lpEntries[0].nMessage, 0u);
    // CDialog declares no map of its own, so the base of this one is CWnd's root map.
    EXPECT_EQ(map->pfnGetBaseMap(), CWnd::GetThisMessageMap());
    EXPECT_EQ(CWnd::GetThisMessageMap()->pfnGetBaseMap, nullptr);
}

// The console runner, driven through a pipe (not a terminal) and a pseudo-terminal.
class ConsoleRunnerTest : public testing::Test {
protected:
    // Output goes to a temporary file so that Written can read back exactly what the runner
    // printed.
    void SetUp() override {
        m_out = std::tmpfile();
        ASSERT_NE(m_out, nullptr);
    }
    void TearDown() override { std::fclose(m_out); }

    // Flushes and rewinds before reading; at most 255 bytes come back, which is enough for these
    // short prompts.
    std::string Written() {
        std::fflush(m_out);
        std::rewind(m_out);
        char text[256] = {};
        size_t got = std::fread(text, 1, sizeof text - 1, m_out);
        return std::string(text, got);
    }

    // A running dialog with a title and two fields.
    static void Open(CDialog& dlg) {
        dlg.CreateHeadless();
        dlg.SetWindowText("Your name");
        dlg.SetDlgItemText(10, "old");
        dlg.SetDlgItemText(11, "second");
    }

    std::FILE* m_out = nullptr;
};

TEST_F(ConsoleRunnerTest, NotATerminalCancelsWithoutTouchingAnything) {
    CNameDlg dlg;
    Open(dlg);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "typed\n", 6), 6);
    // With a pipe as input the runner sees no terminal and returns IDCANCEL at once, reading and
    // printing nothing.
    EXPECT_EQ(RunDialogOnConsole(dlg, fds[0], m_out), IDCANCEL);
    char left[8] = {};
    EXPECT_EQ(read(fds[0], left, sizeof left), 6);  // input left unread
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(Written(), "");
    CString text;
    dlg.GetDlgItemText(10, text);
    EXPECT_EQ(text, "old");
}

TEST_F(ConsoleRunnerTest, TerminalShowsTheTextAndTakesOneLine) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    // The slave side acts as the runner's terminal; text written to the master arrives there as
    // one typed line.
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    CNameDlg dlg;
    Open(dlg);

    ASSERT_EQ(write(master, "new text\n", 9), 9);
    EXPECT_EQ(RunDialogOnConsole(dlg, slave, m_out), IDOK);
    // The runner prints the title, the text of the first control and a prompt, then replaces that
    // control with the line it read, minus the newline; the second control is left alone.
    EXPECT_EQ(Written(), "Your name\nold\n> ");
    CString first, second;
    dlg.GetDlgItemText(10, first);
    dlg.GetDlgItemText(11, second);
    EXPECT_EQ(first, "new text");
    EXPECT_EQ(second, "second");

    // End of input (^D on an empty line) cancels.
    ASSERT_EQ(write(master, "\x04", 1), 1);
    EXPECT_EQ(RunDialogOnConsole(dlg, slave, m_out), IDCANCEL);
    close(slave);
    close(master);
}

}  // namespace
