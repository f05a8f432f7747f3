/*
 * Turns a window's WM_CHAR and input-method messages into one line of code page 949 text plus the
 * composition in progress. WindowProc dispatches to Type, ReadComposition and ReadConversionMode;
 * Type sends backspace and enter to BackSpace and Enter and otherwise appends bytes, tracking in
 * m_eTrail whether the next byte is the second half of a two-byte character. GetTotalString caches
 * the typed text plus the composition in m_szTotal, and every change clears m_bTotalValid so that
 * the cache is rebuilt. The input-context reads use m_hWnd, which Init sets.
 */
#include "kxc/game/console_input.h"

#include <cstdio>
#include <cstring>

#include "kxc/platform/window_messages.h"

namespace {

// One less than kCompositionSize, so the zeroed last byte of the buffer always ends the
// composition string.
constexpr int kCompositionRead = 9;  // bytes of composition read per message

// Keeps a length limit inside the input buffer, terminator included; a negative limit
// would also make the room test's `limit - 1` overflow.
int ClampLength(int nMaxLength, int bufferSize) {
    // Example with bufferSize 1000: a limit of 5000 becomes 999, and -3 becomes 0, which accepts
    // no byte at all.
    if (nMaxLength < 0) {
        return 0;
    }
    return nMaxLength > bufferSize - 1 ? bufferSize - 1 : nMaxLength;
}

// The cast keeps a signed char from turning a high byte negative.
bool IsLeadByte(char ch) { return static_cast<unsigned char>(ch) > 127; }

// Length of `text`'s first n bytes without a two-byte character cut in half at the end.
int WholeCharacters(const char* text, int n) {
    // Example: bytes A, lead, trail, lead with n = 4: p goes 0, 1, 3 and stops, since the last
    // lead byte would need a fifth byte; the result is 3.
    int p = 0;
    while (p < n) {
        int step = IsLeadByte(text[p]) ? 2 : 1;
        if (p + step > n) {
            break;
        }
        p += step;
    }
    return p;
}

}  // namespace

CConsoleInput::CConsoleInput()
    : m_nLength(0),
      m_szInput{},
      m_szComposition{},
      m_szLastEntered{},
      m_szTotal{},
      m_bTotalValid(false),
      m_bHangul(false),
      m_bActive(false),
      m_bChanged(false),
      m_hWnd(nullptr),
      m_nMaxLength(0),
      m_hIMC(nullptr),
      m_hPrevIMC(nullptr),
      m_chBackSpace(8),
      m_chEnter(13),
      m_eTrail(kNoTrail) {}

CConsoleInput::~CConsoleInput() {
    // Only a successful Init sets both contexts, so an inactive object has nothing to give back.
    if (m_bActive) {
        ImmAssociateContext(m_hWnd, m_hPrevIMC);
        ImmDestroyContext(m_hIMC);
        m_bActive = false;
    }
}

void CConsoleInput::OnEnter() {}

void CConsoleInput::OnDraw() {}

void CConsoleInput::Init(HWND hWnd, int nMaxLength) {
    if (m_bActive) {
        return;
    }
    HIMC hIMC = ImmCreateContext();
    // Nothing has changed on failure, so m_bActive stays false and Init may be tried again.
    if (hIMC == nullptr) {
        return;
    }
    m_hIMC = hIMC;
    // The window's earlier context is kept so that the destructor can restore it.
    m_hPrevIMC = ImmAssociateContext(hWnd, hIMC);
    POINT offScreen = {-1000, -1000};
    ImmSetStatusWindowPos(hIMC, &offScreen);
    m_hWnd = hWnd;
    m_nMaxLength = ClampLength(nMaxLength, kInputSize);
    ReadConversionMode();
    m_bActive = true;
}

void CConsoleInput::WindowProc(UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_CHAR:
            // Cleared before Type, so that an Enter reached through Type saves the current text
            // rather than a stale cached total.
            m_bTotalValid = false;
            Type(static_cast<BYTE>(wParam));
            m_bChanged = true;
            OnDraw();
            break;
        case WM_IME_COMPOSITION:
            ReadComposition();
            m_bChanged = true;
            OnDraw();
            break;
        case WM_IME_NOTIFY:
            if (wParam == IMN_SETCONVERSIONMODE) {
                ReadConversionMode();
            }
            OnDraw();
            break;
        default:
            break;
    }
}

void CConsoleInput::Type(BYTE ch) {
    if (ch == m_chBackSpace) {
        BackSpace();
        return;
    }
    if (ch == m_chEnter) {
        Enter();
        return;
    }
    // The second byte of a two-byte character follows its first and shares its fate: the
    // room for both was checked when the first came.
    ETrail trail = m_eTrail;
    // Reset first, so that each trail byte is consumed once, whether it is kept or dropped.
    m_eTrail = kNoTrail;
    if (trail == kDropTrail) {
        return;
    }
    bool room;
    if (trail == kKeepTrail) {
        room = m_nLength < m_nMaxLength;
    } else if (ch > 127) {
        // Example: with limit 10 and 9 bytes typed, 9 < 9 fails, so the lead byte is dropped and
        // kDropTrail drops its partner too.
        room = m_nLength < m_nMaxLength - 1;
        m_eTrail = room ? kKeepTrail : kDropTrail;
    } else {
        room = m_nLength < m_nMaxLength;
    }
    if (room) {
        // m_nLength stays at most m_nMaxLength, at most 999, so the terminator always fits the
        // 1000-byte buffer.
        m_szInput[m_nLength++] = static_cast<char>(ch);
        m_szInput[m_nLength] = '\0';
    }
}

void CConsoleInput::BackSpace() {
    // A pending trail is forgotten; a byte arriving after this is handled as a new one.
    m_eTrail = kNoTrail;
    m_bTotalValid = false;
    int last = 0;  // where the last character starts
    // Walking forward by character widths keeps lead and trail bytes paired. Example: A, lead,
    // trail with length 3: p visits 0 and 1, so last is 1 and both bytes go; an empty text leaves
    // last at 0.
    for (int p = 0; p < m_nLength; p += IsLeadByte(m_szInput[p]) ? 2 : 1) {
        last = p;
    }
    std::memset(m_szInput + last, 0, static_cast<size_t>(m_nLength - last));
    m_nLength = last;
}

void CConsoleInput::Enter() {
    // The line as the user sees it: typed text and any composition not yet committed.
    std::snprintf(m_szLastEntered, sizeof m_szLastEntered, "%s", GetTotalString());
    // The buffers are cleared only after the line was saved, and OnEnter runs last so it can read
    // GetLastEnteredString.
    m_nLength = 0;
    m_eTrail = kNoTrail;
    m_bTotalValid = false;
    std::memset(m_szComposition, 0, sizeof m_szComposition);
    std::memset(m_szInput, 0, sizeof m_szInput);
    OnEnter();
}

void CConsoleInput::SetInputLength(int nMaxLength) {
    // Emptying the text keeps m_nLength within a limit that may have shrunk.
    m_nMaxLength = ClampLength(nMaxLength, kInputSize);
    m_nLength = 0;
    m_eTrail = kNoTrail;
    m_bTotalValid = false;
    std::memset(m_szComposition, 0, sizeof m_szComposition);
    std::memset(m_szInput, 0, sizeof m_szInput);
}

const char* CConsoleInput::GetTotalString() {
    if (!m_bTotalValid) {
        // At most 999 typed bytes plus 9 composition bytes and the terminator fit the 1010-byte
        // buffer, so the total is never cut.
        std::snprintf(m_szTotal, sizeof m_szTotal, "%s%s", m_szInput, m_szComposition);
        m_bTotalValid = true;
    }
    return m_szTotal;
}

bool CConsoleInput::IsStringChanged() {
    // Read and cleared together, so each change is reported once.
    bool changed = m_bChanged;
    m_bChanged = false;
    return changed;
}

void CConsoleInput::ReadConversionMode() {
    HIMC hIMC = ImmGetContext(m_hWnd);
    if (hIMC == nullptr) {
        return;
    }
    DWORD conversion = 0;
    DWORD sentence = 0;
    // When the status cannot be read, IsHangul keeps its previous value.
    if (ImmGetConversionStatus(hIMC, &conversion, &sentence)) {
        m_bHangul = (conversion & IME_CMODE_NATIVE) != 0;
    }
    ImmReleaseContext(m_hWnd, hIMC);
}

void CConsoleInput::ReadComposition() {
    HIMC hIMC = ImmGetContext(m_hWnd);
    if (hIMC == nullptr) {
        return;
    }
    std::memset(m_szComposition, 0, sizeof m_szComposition);
    LONG n = ImmGetCompositionStringA(hIMC, GCS_COMPSTR, m_szComposition, kCompositionRead);
    // A result of 0 or below counts as no composition. Example: nine bytes ending in a lone lead
    // byte keep 8.
    int kept = n > 0 ? WholeCharacters(m_szComposition, static_cast<int>(n)) : 0;
    // Zeroes everything from the kept length on, removing half a character and leaving the string
    // terminated.
    std::memset(m_szComposition + kept, 0, sizeof m_szComposition - static_cast<size_t>(kept));
    ImmReleaseContext(m_hWnd, hIMC);
    // Reached only when a context was obtained; the cached total is rebuilt on the next
    // GetTotalString.
    m_bTotalValid = false;
}
