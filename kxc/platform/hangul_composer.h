#ifndef KXC_PLATFORM_HANGUL_COMPOSER_H_
#define KXC_PLATFORM_HANGUL_COMPOSER_H_

// CHangulComposer: the platform's input layer for one window. It turns key strokes on the
// two-set (dubeolsik) Korean layout into Hangul syllables in code page 949, and hands the
// window the messages a system input method would.
//
// Keys are the characters a US keyboard gives (KeyStroke('r') for the key marked r and the
// jamo on it). While the window's input context is in native mode (IME_CMODE_NATIVE), the
// letters a..z and A..Z are jamo: shifted Q W E R T give the doubled consonants and shifted
// O P the vowels with an extra stroke, other shifted letters equal their plain key. The
// composer builds one syllable at a time: consonant, vowel, final consonant, with the
// compound vowels (o+k, n+j, m+l, ...) and compound finals (r+t, f+r, q+t, ...) of the
// layout, and a final consonant moves on to start the next syllable when a vowel follows.
//
// For every change it writes the composition text into the window's input context
// (ImmSetCompositionStringA) and sends, in this order: WM_IME_STARTCOMPOSITION when a
// composition begins; WM_IME_COMPOSITION (wParam the two bytes of the changed character,
// lead byte high; lParam GCS_COMPSTR while there is a composition, plus GCS_RESULTSTR when
// a syllable was finished); one WM_CHAR per byte of a finished syllable, lead byte first;
// WM_IME_ENDCOMPOSITION when the composition is empty again. Backspace (8) takes the last
// jamo back out of the composition; with nothing composed it is passed on as WM_CHAR.
// Any key that is not a jamo (digits, space, Enter, punctuation) first finishes the
// composition, then goes out as WM_CHAR.
//
// In Latin mode, or when the window has no input context, every key goes out as WM_CHAR
// unchanged. ToggleHangul is the Hangul/English key: it finishes the composition, flips
// IME_CMODE_NATIVE in the context (ImmSetConversionStatus) and sends WM_IME_NOTIFY with
// IMN_SETCONVERSIONMODE.
//
// The context is looked up with ImmGetContext on every call, so a window that changes its
// context (CConsoleInput::Init does) is followed.
//
// Ownership: the sink is copied and kept; it is called synchronously from the calls below.
// Thread safety: distinct objects safe; one composer is used by its window's thread.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/window_messages.h"

class KXC_API CHangulComposer {
public:
    CHangulComposer(HWND hWnd, WindowMessageSink sink);

    // One key stroke as described above.
    void KeyStroke(BYTE ch);
    // Finishes the composition, flips the conversion mode and notifies the window.
    // Returns FALSE, doing nothing, when the window has no input context.
    BOOL ToggleHangul();
    // Finishes the composition (as when the window loses the keyboard).
    void Complete();
    // TRUE while a syllable is being composed.
    BOOL IsComposing() const;

private:
    BOOL IsNativeMode() const;
    void AddConsonant(int consonant);
    void AddVowel(int vowel);
    void TakeBack();
    // The character the composition shows (0 for none).
    char32_t Shown() const;
    // Finishes the composition: it becomes the result, the state empty.
    char32_t Finish();
    // Publishes the composition and sends the messages; `result` is the syllable finished
    // by this change (0 for none).
    void Publish(char32_t result);
    void Send(UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_hWnd;
    WindowMessageSink m_sink;
    // Jamo of the syllable being composed, -1 for none: m_nInitial and m_nFinal index the
    // 30 compatibility consonants, m_nVowel the 21 vowels.
    int m_nInitial;
    int m_nVowel;
    int m_nFinal;
    BOOL m_bStarted;  // WM_IME_STARTCOMPOSITION sent, WM_IME_ENDCOMPOSITION not yet
};

#endif  // KXC_PLATFORM_HANGUL_COMPOSER_H_
