#ifndef KXC_GAME_CONSOLE_INPUT_H_
#define KXC_GAME_CONSOLE_INPUT_H_

// CConsoleInput: a one-line text entry for an in-game console, fed by a window's character
// and input-method messages, with Korean (Hangul) composition.
//
// The host forwards its window's messages to WindowProc, draws the line in its OnDraw
// override (GetTotalString is the typed text followed by the composition in progress) and
// takes finished lines in its OnEnter override (GetLastEnteredString). Text is code page
// 949: a byte above 127 starts a two-byte character.
//
// Messages:
//   WM_CHAR: m_chBackSpace (8) deletes the last character, one or two bytes; m_chEnter (13)
//     finishes the line (Enter); any other byte is appended while there is room. A
//     two-byte character arrives as two WM_CHAR messages, lead byte first: it is taken
//     only when both bytes fit within the length limit, and then whole, so the text never
//     holds half a character.
//   WM_IME_COMPOSITION: the composition is read again from the window's input context
//     (at most 9 bytes, cut back to whole characters).
//   WM_IME_NOTIFY with IMN_SETCONVERSIONMODE: IsHangul is read again from the context.
// Each of these calls OnDraw; WM_CHAR and WM_IME_COMPOSITION also mark the text changed
// for IsStringChanged. Other messages are ignored.
//
// Input context: Init gives the window an input context of this object's own, with its
// status window moved off screen; the destructor gives the window its previous context
// back and destroys the own one. A copy shares the window and both contexts with its
// original, so only one of them should be active when destroyed.
//
// The length limit (Init, SetInputLength) counts bytes; it is clamped to 0..999 so that
// the text always fits its buffer with the terminator.
//
// Thread safety: distinct objects safe; an object is used by its window's thread.

#include "kxc/platform/export.h"
#include "kxc/platform/imm.h"
#include "kxc/platform/win_types.h"

class KXC_API CConsoleInput {
public:
    // Empty texts, length 0, flags false, keys 8 (backspace) and 13 (enter).
    CConsoleInput();
    CConsoleInput(const CConsoleInput&) = default;
    CConsoleInput& operator=(const CConsoleInput&) = default;
    // When active: gives the window its previous input context back and destroys the own.
    virtual ~CConsoleInput();

    // Called by Enter after the line was saved; the default does nothing.
    virtual void OnEnter();
    // Called after every handled message; the default does nothing.
    virtual void OnDraw();

    // Binds the entry to hWnd with a length limit of nMaxLength bytes. Does nothing when
    // already active, or when no input context can be created.
    void Init(HWND hWnd, int nMaxLength);
    // Handles one window message as described above.
    void WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Removes the last character (one or two bytes); an empty text stays empty.
    void BackSpace();
    // Saves the line (typed text and composition, as GetTotalString gives it) for
    // GetLastEnteredString, empties the text and the composition, then calls OnEnter.
    void Enter();
    // Sets a new length limit and empties the text and the composition.
    void SetInputLength(int nMaxLength);

    const char* GetResultString() const { return m_szInput; }
    const char* GetCompositeString() const { return m_szComposition; }
    const char* GetLastEnteredString() const { return m_szLastEntered; }
    // The typed text followed by the composition.
    const char* GetTotalString();

    bool IsHangul() const { return m_bHangul; }
    bool IsActive() const { return m_bActive; }
    // Returns whether the text or composition changed since the last call, and clears it.
    bool IsStringChanged();

protected:
    static constexpr int kInputSize = 1000;
    static constexpr int kCompositionSize = 10;
    static constexpr int kTotalSize = kInputSize + kCompositionSize;

    int m_nLength;                           // bytes in m_szInput
    char m_szInput[kInputSize];              // the typed text, terminated
    char m_szComposition[kCompositionSize];  // the composition in progress, terminated
    char m_szLastEntered[kTotalSize];        // the line saved by Enter
    char m_szTotal[kTotalSize];              // cache of GetTotalString
    bool m_bTotalValid;                      // m_szTotal is current
    bool m_bHangul;                          // the input context is in Hangul mode
    bool m_bActive;                          // Init has run
    bool m_bChanged;                         // changed since the last IsStringChanged
    HWND m_hWnd;
    int m_nMaxLength;    // input length limit in bytes, 0..kInputSize - 1
    HIMC m_hIMC;         // this object's own input context
    HIMC m_hPrevIMC;     // the context the window had before Init
    BYTE m_chBackSpace;  // the character that deletes
    BYTE m_chEnter;      // the character that finishes the line

private:
    enum ETrail { kNoTrail, kKeepTrail, kDropTrail };

    void Type(BYTE ch);
    void ReadConversionMode();
    void ReadComposition();

    // What to do with the next WM_CHAR byte: it is the second byte of a two-byte
    // character whose first byte was taken (kKeepTrail) or dropped (kDropTrail).
    ETrail m_eTrail;
};

#endif  // KXC_GAME_CONSOLE_INPUT_H_
