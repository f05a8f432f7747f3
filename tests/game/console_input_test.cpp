#include "kxc/game/console_input.h"

#include <gtest/gtest.h>

#include <string>

#include "kxc/platform/hangul_composer.h"
#include "kxc/platform/imm.h"
#include "kxc/platform/window_messages.h"

namespace {

// Records what the host's overrides see.
class CRecordingInput : public CConsoleInput {
public:
    void OnEnter() override { m_lines.push_back(GetLastEnteredString()); }
    void OnDraw() override { ++m_nDraws; }

    void Chars(const std::string& bytes) {
        for (char ch : bytes) {
            WindowProc(WM_CHAR, static_cast<unsigned char>(ch), 1);
        }
    }

    std::vector<std::string> m_lines;
    int m_nDraws = 0;
};

HWND NewWindow() {
    static uintptr_t next = 0x9000;
    return reinterpret_cast<HWND>(++next);
}

TEST(ConsoleInputTest, InitTakesOverTheWindowsContextAndTheDestructorGivesItBack) {
    HWND hWnd = NewWindow();
    HIMC previous = ImmCreateContext();
    ImmAssociateContext(hWnd, previous);
    HIMC own = nullptr;
    {
        CRecordingInput input;
        EXPECT_FALSE(input.IsActive());
        input.Init(hWnd, 20);
        EXPECT_TRUE(input.IsActive());
        own = ImmGetContext(hWnd);
        EXPECT_NE(own, previous);
        POINT pos = {0, 0};
        ASSERT_TRUE(ImmGetStatusWindowPos(own, &pos));
        EXPECT_EQ(pos.x, -1000);
        EXPECT_EQ(pos.y, -1000);
        EXPECT_FALSE(input.IsHangul());  // a new context starts in Latin mode

        input.Init(hWnd, 5);  // already active: nothing changes
        EXPECT_EQ(ImmGetContext(hWnd), own);
        input.Chars("0123456789");
        EXPECT_STREQ(input.GetResultString(), "0123456789");  // still the first limit
    }
    EXPECT_EQ(ImmGetContext(hWnd), previous);
    EXPECT_FALSE(ImmDestroyContext(own));  // already destroyed
    ImmDestroyContext(previous);
}

TEST(ConsoleInputTest, TypingRespectsTheLimitAndKeepsTwoByteCharactersWhole) {
    struct Case {
        const char* name;
        int limit;
        std::string typed;
        std::string text;
    } cases[] = {
        {"limit 3 keeps abc", 3, "abcd", "abc"},
        {"no room for a two-byte character", 3, "ab\xC7\xD1", "ab"},  // 한
        {"a two-byte character fills the last two bytes", 3, "a\xC7\xD1", "a\xC7\xD1"},
        // Its second byte is taken with the first even though it lands on limit - 1.
        {"two-byte character at limit - 2", 4,
         "ab\xC7\xD1"
         "c",
         "ab\xC7\xD1"},
        {"second of two characters dropped whole", 3, "\xC7\xD1\xB1\xDB", "\xC7\xD1"},  // 한글
        // A dropped character's second byte may look like a letter (똠 ends in 'c').
        {"a dropped character leaves no stray byte", 3,
         "ab\x8C"
         "c",
         "ab"},
        {"a limit of 1,000 or more stays inside the buffer", 5000, std::string(1200, 'x'),
         std::string(999, 'x')},
        {"a negative limit takes nothing", -7, "ab", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingInput input;
        input.SetInputLength(c.limit);
        input.Chars(c.typed);
        EXPECT_EQ(input.GetResultString(), c.text);
        EXPECT_EQ(input.GetTotalString(), c.text);
        EXPECT_EQ(input.m_nDraws, static_cast<int>(c.typed.size()));
    }
}

TEST(ConsoleInputTest, BackspaceRemovesWholeCharacters) {
    struct Case {
        const char* name;
        std::string typed;  // 8 is the backspace key
        std::string text;
    } cases[] = {
        {"two-byte character at the end", "a\xC7\xD1\b", "a"},
        {"one-byte character after a two-byte one",
         "\xC7\xD1"
         "a\b",
         "\xC7\xD1"},
        {"down to empty and beyond", "\xC7\xD1\xB1\xDB\b\b\b", ""},
        {"typing resumes after a backspace", "ab\bc", "ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingInput input;
        input.SetInputLength(100);
        input.Chars(c.typed);
        EXPECT_EQ(input.GetTotalString(), c.text);
    }

    // Called directly, it refreshes the cached total too.
    CRecordingInput input;
    input.SetInputLength(100);
    input.Chars("xy");
    EXPECT_STREQ(input.GetTotalString(), "xy");
    input.BackSpace();
    EXPECT_STREQ(input.GetTotalString(), "x");
}

// A fixture window with the console bound to it, for the input-method messages.
class ConsoleInputImeTest : public testing::Test {
protected:
    ConsoleInputImeTest() : m_hWnd(NewWindow()) {
        m_input.Init(m_hWnd, 40);
        m_hIMC = ImmGetContext(m_hWnd);
    }

    void SetComposition(const std::string& text) {
        ImmSetCompositionStringA(m_hIMC, SCS_SETSTR, const_cast<char*>(text.data()),
                                 static_cast<DWORD>(text.size()), nullptr, 0);
        m_input.WindowProc(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
    }

    HWND m_hWnd;
    HIMC m_hIMC;
    CRecordingInput m_input;
};

TEST_F(ConsoleInputImeTest, CompositionShowsAfterTheTextAndIsReadBounded) {
    m_input.Chars("ab");
    SetComposition("\xC7\xD1");  // 한
    EXPECT_STREQ(m_input.GetCompositeString(), "\xC7\xD1");
    EXPECT_STREQ(m_input.GetResultString(), "ab");
    EXPECT_STREQ(m_input.GetTotalString(), "ab\xC7\xD1");

    // At most 9 bytes are read, cut back to whole characters: four of five syllables.
    SetComposition("\xC7\xD1\xB1\xDB\xC7\xD1\xB1\xDB\xC7\xD1");
    EXPECT_STREQ(m_input.GetCompositeString(), "\xC7\xD1\xB1\xDB\xC7\xD1\xB1\xDB");
    SetComposition("123456789abc");
    EXPECT_STREQ(m_input.GetCompositeString(), "123456789");
    SetComposition("");
    EXPECT_STREQ(m_input.GetTotalString(), "ab");
}

TEST_F(ConsoleInputImeTest, ChangeFlagAndDrawsFollowTheMessages) {
    EXPECT_FALSE(m_input.IsStringChanged());
    m_input.Chars("a");
    EXPECT_TRUE(m_input.IsStringChanged());
    EXPECT_FALSE(m_input.IsStringChanged());
    SetComposition("\xA4\xA1");  // ㄱ
    EXPECT_TRUE(m_input.IsStringChanged());
    EXPECT_FALSE(m_input.IsStringChanged());

    int draws = m_input.m_nDraws;
    m_input.WindowProc(WM_IME_NOTIFY, 1, 0);  // another notification: drawn, not a change
    m_input.WindowProc(0x0100, 'a', 0);       // not handled at all
    EXPECT_EQ(m_input.m_nDraws, draws + 1);
    EXPECT_FALSE(m_input.IsStringChanged());
    EXPECT_STREQ(m_input.GetTotalString(), "a\xA4\xA1");
}

TEST_F(ConsoleInputImeTest, ConversionModeIsReadOnNotification) {
    ImmSetConversionStatus(m_hIMC, IME_CMODE_HANGUL, 0);
    EXPECT_FALSE(m_input.IsHangul());
    m_input.WindowProc(WM_IME_NOTIFY, 2, 0);  // not the conversion mode: not read
    EXPECT_FALSE(m_input.IsHangul());
    m_input.WindowProc(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    EXPECT_TRUE(m_input.IsHangul());
    ImmSetConversionStatus(m_hIMC, IME_CMODE_ALPHANUMERIC, 0);
    m_input.WindowProc(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    EXPECT_FALSE(m_input.IsHangul());
}

TEST_F(ConsoleInputImeTest, EnterSavesTheLineTheUserSees) {
    m_input.Chars("ab");
    SetComposition("\xC7\xD1");  // 한, not yet committed
    m_input.Chars("\r");
    ASSERT_EQ(m_input.m_lines.size(), 1u);
    EXPECT_EQ(m_input.m_lines[0], "ab\xC7\xD1");
    EXPECT_STREQ(m_input.GetLastEnteredString(), "ab\xC7\xD1");
    EXPECT_STREQ(m_input.GetResultString(), "");
    EXPECT_STREQ(m_input.GetCompositeString(), "");
    EXPECT_STREQ(m_input.GetTotalString(), "");

    m_input.Chars("c\r\r");  // an empty line is a line too
    EXPECT_EQ(m_input.m_lines, (std::vector<std::string>{"ab\xC7\xD1", "c", ""}));
}

// The whole road: key strokes through the platform's Hangul composer into the console.
TEST_F(ConsoleInputImeTest, TypingKoreanThroughTheComposer) {
    CHangulComposer composer(m_hWnd, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        m_input.WindowProc(message, wParam, lParam);
    });
    ASSERT_TRUE(composer.ToggleHangul());
    EXPECT_TRUE(m_input.IsHangul());

    for (char key : std::string("dkssudgktpd")) {
        composer.KeyStroke(static_cast<BYTE>(key));
    }
    EXPECT_STREQ(m_input.GetResultString(), "\xBE\xC8\xB3\xE7\xC7\xCF");  // 안녕하
    EXPECT_STREQ(m_input.GetCompositeString(), "\xBC\xC4");               // 셍
    EXPECT_STREQ(m_input.GetTotalString(), "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xC4");

    composer.KeyStroke('y');  // the final ㅇ moves on: 세 + 요
    composer.KeyStroke('\r');
    ASSERT_EQ(m_input.m_lines.size(), 1u);
    EXPECT_EQ(m_input.m_lines[0], "\xBE\xC8\xB3\xE7\xC7\xCF\xBC\xBC\xBF\xE4");  // 안녕하세요
    EXPECT_STREQ(m_input.GetTotalString(), "");

    // Backspace inside the composition takes back jamo; outside it deletes characters.
    for (char key : std::string("gks\b\b\b\b")) {
        composer.KeyStroke(static_cast<BYTE>(key));
    }
    EXPECT_STREQ(m_input.GetTotalString(), "");
    for (char key : std::string("gks1\b\b")) {
        composer.KeyStroke(static_cast<BYTE>(key));
    }
    EXPECT_STREQ(m_input.GetTotalString(), "");
}

}  // namespace
