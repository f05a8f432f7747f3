#include "kxc/platform/hangul_composer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxc/platform/imm.h"
#include "kxc/platform/internal/cp949_hangul.h"

namespace {

struct Message {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Message& other) const {
        return message == other.message && wParam == other.wParam && lParam == other.lParam;
    }
};

void PrintTo(const Message& m, std::ostream* os) {
    *os << "{0x" << std::hex << m.message << ", 0x" << m.wParam << ", 0x" << m.lParam << "}";
}

// A window with its own input context in Hangul mode and a composer that records every
// message it sends.
class HangulComposerTest : public testing::Test {
protected:
    HangulComposerTest()
        : m_hWnd(reinterpret_cast<HWND>(0x8100)),
          m_composer(m_hWnd, [this](UINT message, WPARAM wParam, LPARAM lParam) {
              m_messages.push_back({message, wParam, lParam});
              if (message == WM_CHAR) {
                  m_typed.push_back(static_cast<char>(wParam));
              }
          }) {
        m_hIMC = ImmCreateContext();
        ImmAssociateContext(m_hWnd, m_hIMC);
        ImmSetConversionStatus(m_hIMC, IME_CMODE_HANGUL, 0);
    }
    ~HangulComposerTest() override { ImmDestroyContext(m_hIMC); }

    void Type(const char* keys) {
        for (const char* p = keys; *p != '\0'; ++p) {
            m_composer.KeyStroke(static_cast<BYTE>(*p));
        }
    }

    std::string Composition() const {
        char buffer[16];
        LONG n = ImmGetCompositionStringA(m_hIMC, GCS_COMPSTR, buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? n : 0);
    }

    HWND m_hWnd;
    HIMC m_hIMC;
    std::vector<Message> m_messages;
    std::string m_typed;  // every WM_CHAR byte, in order
    CHangulComposer m_composer;
};

TEST_F(HangulComposerTest, KeyStrokesComposeSyllables) {
    struct Case {
        const char* name;
        const char* keys;
        const char* committed;
        const char* composing;
    } cases[] = {
        {"consonant after a final starts a new syllable", "gksrmf", "\xC7\xD1",
         "\xB1\xDB"},                                                                // 한, 글
        {"same consonant twice", "dkssud", "\xBE\xC8", "\xB3\xE7"},                  // 안, 녕
        {"a final moves to the next syllable", "rktk", "\xB0\xA1", "\xBB\xE7"},      // 가, 사
        {"a compound final splits", "dlfrk", "\xC0\xCF", "\xB0\xA1"},                // 일, 가
        {"compound final kept", "dlfr", "", "\xC0\xD0"},                             // 읽
        {"compound finals", "rkqtekfr", "\xB0\xAA", "\xB4\xDF"},                     // 값, 닭
        {"compound vowels", "dhkdnjs", "\xBF\xCD", "\xBF\xF8"},                      // 와, 원
        {"shifted keys", "RkTk", "\xB1\xEE", "\xBD\xCE"},                            // 까, 싸
        {"doubled consonant cannot end a syllable", "QkQ", "\xBA\xFC", "\xA4\xB3"},  // 빠, ㅃ
        {"vowel without consonant", "kk", "\xA4\xBF", "\xA4\xBF"},                   // ㅏ, ㅏ
        {"vowel pair without consonant", "ml", "", "\xA4\xD2"},                      // ㅢ
        {"extension syllables", "Ehaqnpfr",
         "\x8C"
         "c",
         "\x94\xEE"},  // 똠, 뷁
        {"a key that is no jamo finishes the syllable", "gk1 ",
         "\xC7\xCF"
         "1 ",
         ""},                                                             // 하
        {"enter finishes the syllable first", "gk\r", "\xC7\xCF\r", ""},  // 하
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_typed.clear();
        Type(c.keys);
        EXPECT_EQ(m_typed, c.committed);
        EXPECT_EQ(Composition(), c.composing);
        m_composer.Complete();
        EXPECT_EQ(m_typed, std::string(c.committed) + c.composing);
        EXPECT_FALSE(m_composer.IsComposing());
    }
}

TEST_F(HangulComposerTest, SendsTheMessagesOfASystemInputMethod) {
    Type("gksr");
    m_composer.Complete();
    const std::vector<Message> expected = {
        {WM_IME_STARTCOMPOSITION, 0, 0},
        {WM_IME_COMPOSITION, 0xA4BE, GCS_COMPSTR},                  // ㅎ
        {WM_IME_COMPOSITION, 0xC7CF, GCS_COMPSTR},                  // 하
        {WM_IME_COMPOSITION, 0xC7D1, GCS_COMPSTR},                  // 한
        {WM_IME_COMPOSITION, 0xA4A1, GCS_COMPSTR | GCS_RESULTSTR},  // ㄱ, 한 finished
        {WM_CHAR, 0xC7, 1},
        {WM_CHAR, 0xD1, 1},
        {WM_IME_COMPOSITION, 0xA4A1, GCS_RESULTSTR},  // ㄱ finished
        {WM_CHAR, 0xA4, 1},
        {WM_CHAR, 0xA1, 1},
        {WM_IME_ENDCOMPOSITION, 0, 0},
    };
    EXPECT_EQ(m_messages, expected);
}

TEST_F(HangulComposerTest, BackspaceTakesJamoBackOneAtATime) {
    Type("dnjfr");
    EXPECT_EQ(Composition(), "\x9F\x65");  // 웕
    const char* steps[] = {
        "\xBF\xF9",  // 월: the compound final loses its second half
        "\xBF\xF6",  // 워: the final goes
        "\xBF\xEC",  // 우: the compound vowel loses its second half
        "\xA4\xB7",  // ㅇ
        "",
    };
    for (const char* composing : steps) {
        SCOPED_TRACE(composing);
        m_composer.KeyStroke(8);
        EXPECT_EQ(Composition(), composing);
    }
    EXPECT_TRUE(m_typed.empty());
    EXPECT_EQ(m_messages.back().message, UINT{WM_IME_ENDCOMPOSITION});
    m_composer.KeyStroke(8);  // nothing composed: the window gets the backspace
    EXPECT_EQ(m_typed, "\b");
}

TEST_F(HangulComposerTest, LatinModeAndToggle) {
    ImmSetConversionStatus(m_hIMC, IME_CMODE_ALPHANUMERIC, 0);
    Type("gk");
    EXPECT_EQ(m_typed, "gk");
    EXPECT_FALSE(m_composer.IsComposing());

    m_messages.clear();
    ASSERT_TRUE(m_composer.ToggleHangul());
    EXPECT_EQ(m_messages, (std::vector<Message>{{WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0}}));
    DWORD conversion = 0;
    ImmGetConversionStatus(m_hIMC, &conversion, nullptr);
    EXPECT_EQ(conversion, DWORD{IME_CMODE_NATIVE});

    // Toggling back while composing finishes the syllable first.
    Type("gk");
    ASSERT_TRUE(m_composer.ToggleHangul());
    EXPECT_EQ(m_typed, "gk\xC7\xCF");  // 하
    EXPECT_EQ(m_messages.back().message, UINT{WM_IME_NOTIFY});
    Type("s");
    EXPECT_EQ(m_typed,
              "gk\xC7\xCF"
              "s");

    // A window without an input context types Latin letters and cannot toggle.
    ImmAssociateContext(m_hWnd, nullptr);
    EXPECT_FALSE(m_composer.ToggleHangul());
    Type("r");
    EXPECT_EQ(m_typed,
              "gk\xC7\xCF"
              "sr");
}

// Syllables land in two runs of the code page; a checksum over every character the composer
// can produce pins the whole mapping (computed from the code page's published table).
TEST(Cp949HangulTest, EverySyllableAndJamo) {
    struct Case {
        char32_t code;
        const char* bytes;
    } cases[] = {
        {0xAC00, "\xB0\xA1"},  // 가, first of the older run
        {0xAC01, "\xB0\xA2"},  // 각
        {0xAC02, "\x81\x41"},  // 갂, first of the extension
        {0xB620, "\x8C\x63"},  // 똠
        {0xD7A3, "\xC6\x52"},  // 힣, the last syllable
        {0x3131, "\xA4\xA1"},  // ㄱ
        {0x3163, "\xA4\xD3"},  // ㅣ
    };
    unsigned char out[2];
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.code));
        ASSERT_TRUE(HangulToCp949(c.code, out));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), c.bytes);
    }
    for (char32_t outside : {0x3130u, 0x3164u, 0xABFFu, 0xD7A4u, 0x41u}) {
        EXPECT_FALSE(HangulToCp949(outside, out)) << outside;
    }

    uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a over every byte pair in code order
    auto add = [&](char32_t code) {
        ASSERT_TRUE(HangulToCp949(code, out));
        for (unsigned char b : out) {
            hash = (hash ^ b) * 0x100000001b3ull;
        }
    };
    for (char32_t code = 0x3131; code <= 0x3163; ++code) {
        add(code);
    }
    for (char32_t code = 0xAC00; code <= 0xD7A3; ++code) {
        add(code);
    }
    EXPECT_EQ(hash, 0xb3561117ebadadcdull);
}

}  // namespace
