// Message sequences for the console's line entry. Input: byte 0 is the length limit (times
// 4, so that limits past the buffer are tried too); each following step byte picks a
// message, and some take argument bytes after it:
//   0-3  WM_CHAR with the next byte
//   4    a new composition (next byte: length, then its bytes) and WM_IME_COMPOSITION
//   5    a conversion mode (next byte) and WM_IME_NOTIFY IMN_SETCONVERSIONMODE
//   6    SetInputLength (next byte, times 4, minus 16: negative limits too)
//   7    BackSpace    8 Enter    9 IsStringChanged    10 another message
//
// Checked beyond the sanitizers, after every step: the text stays within its limit, the
// composition within 9 bytes and made of whole characters, and GetTotalString is the text
// followed by the composition.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxc/game/console_input.h"
#include "kxc/platform/imm.h"
#include "kxc/platform/window_messages.h"
#include "fuzz/fuzz_check.h"

namespace {

// Code page 949: a byte above 127 starts a two-byte character.
bool WholeCharacters(const char* s) {
    size_t n = strlen(s);
    for (size_t i = 0; i < n; i += static_cast<unsigned char>(s[i]) > 127 ? 2 : 1) {
        if (static_cast<unsigned char>(s[i]) > 127 && i + 1 >= n) {
            return false;
        }
    }
    return true;
}

class CProbe : public CConsoleInput {
public:
    void CheckState() {
        FUZZ_CHECK(m_nMaxLength >= 0 && m_nMaxLength < kInputSize);
        FUZZ_CHECK(m_nLength >= 0 && m_nLength <= m_nMaxLength);
        FUZZ_CHECK(strlen(m_szInput) <= static_cast<size_t>(m_nLength));
        FUZZ_CHECK(strlen(m_szComposition) < kCompositionSize);
        FUZZ_CHECK(WholeCharacters(m_szComposition));
        FUZZ_CHECK(strlen(m_szLastEntered) < kTotalSize);
        FUZZ_CHECK(std::string(GetTotalString()) == std::string(m_szInput) + m_szComposition);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static uintptr_t s_nextWindow = 0x1000;
    HWND hWnd = reinterpret_cast<HWND>(++s_nextWindow);
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    CProbe input;
    input.Init(hWnd, next() * 4);
    HIMC hIMC = ImmGetContext(hWnd);
    FUZZ_CHECK(hIMC != nullptr);
    while (i < size) {
        switch (uint8_t op = next(); op % 11) {
            case 0: case 1: case 2: case 3:
                input.WindowProc(WM_CHAR, next(), 1);
                break;
            case 4: {
                char text[32];
                size_t n = next() % sizeof text;
                for (size_t k = 0; k < n; ++k) {
                    // An input method composes text: no zero byte inside.
                    const uint8_t ch = next();
                    text[k] = static_cast<char>(ch != 0 ? ch : 'x');
                }
                ImmSetCompositionStringA(hIMC, SCS_SETSTR, n ? text : nullptr,
                                         static_cast<DWORD>(n), nullptr, 0);
                input.WindowProc(WM_IME_COMPOSITION, 0, GCS_COMPSTR);
                break;
            }
            case 5:
                ImmSetConversionStatus(hIMC, next() & 1 ? IME_CMODE_HANGUL : 0, 0);
                input.WindowProc(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
                break;
            case 6: input.SetInputLength(next() * 4 - 16); break;
            case 7: input.BackSpace(); break;
            case 8: input.Enter(); break;
            case 9: input.IsStringChanged(); break;
            default: input.WindowProc(0x0100u + op, next(), 0); break;
        }
        input.CheckState();
    }
    ImmReleaseContext(hWnd, hIMC);
    return 0;
}
