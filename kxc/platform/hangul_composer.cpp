#include "kxc/platform/hangul_composer.h"

#include <utility>

#include "kxc/platform/imm.h"
#include "kxc/platform/internal/cp949_hangul.h"

namespace {

// Jamo are numbered as the compatibility jamo block orders them: consonants 0..29
// (U+3131 ㄱ .. U+314E ㅎ, compounds included) and vowels 0..20 (U+314F ㅏ .. U+3163 ㅣ, the
// same order as the vowels of a syllable). A key's jamo is a consonant number, or
// kVowelKey plus a vowel number.
constexpr int kVowelKey = 100;
constexpr char32_t kFirstConsonantJamo = 0x3131;
constexpr char32_t kFirstVowelJamo = 0x314F;
constexpr char32_t kFirstSyllable = 0xAC00;
constexpr int kVowels = 21;
constexpr int kFinals = 28;  // 27 final consonants and "none"

// The jamo on the keys a..z (ㅁ ㅠ ㅊ ㅇ ㄷ ㄹ ㅎ ㅗ ㅑ ㅓ ㅏ ㅣ ㅡ ㅜ ㅐ ㅔ ㅂ ㄱ ㄴ ㅅ ㅕ ㅍ ㅈ
// ㅌ ㅛ ㅋ).
// clang-format off
constexpr int kPlainKeys[26] = {
    16, kVowelKey + 17, 25, 22, 6, 8, 29, kVowelKey + 8, kVowelKey + 2, kVowelKey + 4,
    kVowelKey + 0, kVowelKey + 20, kVowelKey + 18, kVowelKey + 13, kVowelKey + 1, kVowelKey + 5,
    17, 0, 3, 20, kVowelKey + 6, 28, 23, 27, kVowelKey + 12, 26,
};
// clang-format on

// The shifted keys that differ from their plain key: ㄲ ㄸ ㅃ ㅆ ㅉ ㅒ ㅖ.
struct ShiftedKey {
    char key;
    int jamo;
};
constexpr ShiftedKey kShiftedKeys[] = {{'R', 1},
                                       {'E', 7},
                                       {'Q', 18},
                                       {'T', 21},
                                       {'W', 24},
                                       {'O', kVowelKey + 3},
                                       {'P', kVowelKey + 7}};

// A consonant's number as the first and as the last jamo of a syllable (-1: cannot be).
constexpr int kInitialOf[30] = {0,  1, -1, 2, -1, -1, 3,  4,  5,  -1, -1, -1, -1, -1, -1,
                                -1, 6, 7,  8, -1, 9,  10, 11, 12, 13, 14, 15, 16, 17, 18};
constexpr int kFinalOf[30] = {1,  2,  3,  4,  5,  6,  7,  -1, 8,  9,  10, 11, 12, 13, 14,
                              15, 16, 17, -1, 18, 19, 20, 21, 22, -1, 23, 24, 25, 26, 27};

struct JamoPair {
    int first;
    int second;
    int joined;
};

// ㅗ+ㅏ ㅘ, ㅗ+ㅐ ㅙ, ㅗ+ㅣ ㅚ, ㅜ+ㅓ ㅝ, ㅜ+ㅔ ㅞ, ㅜ+ㅣ ㅟ, ㅡ+ㅣ ㅢ
constexpr JamoPair kVowelPairs[] = {{8, 0, 9},   {8, 1, 10},   {8, 20, 11}, {13, 4, 14},
                                    {13, 5, 15}, {13, 20, 16}, {18, 20, 19}};
// ㄱ+ㅅ ㄳ, ㄴ+ㅈ ㄵ, ㄴ+ㅎ ㄶ, ㄹ+ㄱ ㄺ, ㄹ+ㅁ ㄻ, ㄹ+ㅂ ㄼ, ㄹ+ㅅ ㄽ, ㄹ+ㅌ ㄾ, ㄹ+ㅍ ㄿ,
// ㄹ+ㅎ ㅀ, ㅂ+ㅅ ㅄ
constexpr JamoPair kFinalPairs[] = {{0, 20, 2},  {3, 23, 4},  {3, 29, 5},  {8, 0, 9},
                                    {8, 16, 10}, {8, 17, 11}, {8, 20, 12}, {8, 27, 13},
                                    {8, 28, 14}, {8, 29, 15}, {17, 20, 19}};

template <size_t N>
int Join(const JamoPair (&pairs)[N], int first, int second) {
    for (const JamoPair& pair : pairs) {
        if (pair.first == first && pair.second == second) {
            return pair.joined;
        }
    }
    return -1;
}

template <size_t N>
const JamoPair* Split(const JamoPair (&pairs)[N], int joined) {
    for (const JamoPair& pair : pairs) {
        if (pair.joined == joined) {
            return &pair;
        }
    }
    return nullptr;
}

// The key's jamo, or -1 for a key that is not a letter.
int KeyJamo(BYTE ch) {
    if (ch >= 'a' && ch <= 'z') {
        return kPlainKeys[ch - 'a'];
    }
    if (ch >= 'A' && ch <= 'Z') {
        for (const ShiftedKey& shifted : kShiftedKeys) {
            if (shifted.key == ch) {
                return shifted.jamo;
            }
        }
        return kPlainKeys[ch - 'A'];
    }
    return -1;
}

WPARAM CharParam(const unsigned char bytes[2]) {
    return static_cast<WPARAM>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

CHangulComposer::CHangulComposer(HWND hWnd, WindowMessageSink sink)
    : m_hWnd(hWnd),
      m_sink(std::move(sink)),
      m_nInitial(-1),
      m_nVowel(-1),
      m_nFinal(-1),
      m_bStarted(FALSE) {}

void CHangulComposer::KeyStroke(BYTE ch) {
    if (ch == 8 && IsComposing()) {
        TakeBack();
        return;
    }
    int jamo = IsNativeMode() ? KeyJamo(ch) : -1;
    if (jamo < 0) {
        Complete();
        Send(WM_CHAR, ch, 1);
    } else if (jamo < kVowelKey) {
        AddConsonant(jamo);
    } else {
        AddVowel(jamo - kVowelKey);
    }
}

BOOL CHangulComposer::ToggleHangul() {
    HIMC hIMC = ImmGetContext(m_hWnd);
    if (hIMC == nullptr) {
        return FALSE;
    }
    Complete();
    DWORD conversion = 0;
    DWORD sentence = 0;
    ImmGetConversionStatus(hIMC, &conversion, &sentence);
    ImmSetConversionStatus(hIMC, conversion ^ IME_CMODE_NATIVE, sentence);
    ImmReleaseContext(m_hWnd, hIMC);
    Send(WM_IME_NOTIFY, IMN_SETCONVERSIONMODE, 0);
    return TRUE;
}

void CHangulComposer::Complete() {
    if (IsComposing()) {
        Publish(Finish());
    }
}

BOOL CHangulComposer::IsComposing() const {
    return m_nInitial >= 0 || m_nVowel >= 0 ? TRUE : FALSE;
}

BOOL CHangulComposer::IsNativeMode() const {
    HIMC hIMC = ImmGetContext(m_hWnd);
    DWORD conversion = 0;
    BOOL native = hIMC != nullptr && ImmGetConversionStatus(hIMC, &conversion, nullptr) &&
                  (conversion & IME_CMODE_NATIVE) != 0;
    ImmReleaseContext(m_hWnd, hIMC);
    return native;
}

void CHangulComposer::AddConsonant(int consonant) {
    if (m_nInitial >= 0 && m_nVowel >= 0) {
        int last = m_nFinal < 0 ? (kFinalOf[consonant] >= 0 ? consonant : -1)
                                : Join(kFinalPairs, m_nFinal, consonant);
        if (last >= 0) {
            m_nFinal = last;
            Publish(0);
            return;
        }
    }
    char32_t result = Finish();
    m_nInitial = consonant;
    Publish(result);
}

void CHangulComposer::AddVowel(int vowel) {
    if (m_nFinal >= 0) {
        // The final consonant (or the second half of a compound one) begins the next
        // syllable.
        int moved = m_nFinal;
        const JamoPair* pair = Split(kFinalPairs, m_nFinal);
        m_nFinal = -1;
        if (pair != nullptr) {
            m_nFinal = pair->first;
            moved = pair->second;
        }
        char32_t result = Finish();
        m_nInitial = moved;
        m_nVowel = vowel;
        Publish(result);
        return;
    }
    if (m_nVowel >= 0) {
        int joined = Join(kVowelPairs, m_nVowel, vowel);
        if (joined >= 0) {
            m_nVowel = joined;
            Publish(0);
            return;
        }
    } else if (m_nInitial >= 0) {
        m_nVowel = vowel;
        Publish(0);
        return;
    }
    char32_t result = Finish();
    m_nVowel = vowel;
    Publish(result);
}

void CHangulComposer::TakeBack() {
    if (m_nFinal >= 0) {
        const JamoPair* pair = Split(kFinalPairs, m_nFinal);
        m_nFinal = pair != nullptr ? pair->first : -1;
    } else if (m_nVowel >= 0) {
        const JamoPair* pair = Split(kVowelPairs, m_nVowel);
        m_nVowel = pair != nullptr ? pair->first : -1;
    } else {
        m_nInitial = -1;
    }
    Publish(0);
}

char32_t CHangulComposer::Shown() const {
    if (m_nInitial >= 0 && m_nVowel >= 0) {
        int last = m_nFinal >= 0 ? kFinalOf[m_nFinal] : 0;
        return kFirstSyllable + (kInitialOf[m_nInitial] * kVowels + m_nVowel) * kFinals + last;
    }
    if (m_nInitial >= 0) {
        return kFirstConsonantJamo + m_nInitial;
    }
    if (m_nVowel >= 0) {
        return kFirstVowelJamo + m_nVowel;
    }
    return 0;
}

char32_t CHangulComposer::Finish() {
    char32_t shown = Shown();
    m_nInitial = m_nVowel = m_nFinal = -1;
    return shown;
}

void CHangulComposer::Publish(char32_t result) {
    unsigned char composition[2] = {0, 0};
    DWORD compositionLength = HangulToCp949(Shown(), composition) ? 2 : 0;
    HIMC hIMC = ImmGetContext(m_hWnd);
    if (hIMC != nullptr) {
        ImmSetCompositionStringA(hIMC, SCS_SETSTR, composition, compositionLength, nullptr, 0);
        ImmReleaseContext(m_hWnd, hIMC);
    }
    if (compositionLength > 0 && !m_bStarted) {
        m_bStarted = TRUE;
        Send(WM_IME_STARTCOMPOSITION, 0, 0);
    }

    unsigned char resultBytes[2] = {0, 0};
    bool hasResult = HangulToCp949(result, resultBytes);
    LPARAM flags = (compositionLength > 0 ? GCS_COMPSTR : 0) | (hasResult ? GCS_RESULTSTR : 0);
    WPARAM changed = compositionLength > 0 ? CharParam(composition)
                     : hasResult           ? CharParam(resultBytes)
                                           : 0;
    Send(WM_IME_COMPOSITION, changed, flags);
    if (hasResult) {
        Send(WM_CHAR, resultBytes[0], 1);
        Send(WM_CHAR, resultBytes[1], 1);
    }
    if (compositionLength == 0 && m_bStarted) {
        m_bStarted = FALSE;
        Send(WM_IME_ENDCOMPOSITION, 0, 0);
    }
}

void CHangulComposer::Send(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_sink) {
        m_sink(message, wParam, lParam);
    }
}
