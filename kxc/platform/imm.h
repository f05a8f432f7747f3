#ifndef KXC_PLATFORM_IMM_H_
#define KXC_PLATFORM_IMM_H_

// Input-method calls on per-window input contexts.
//
// An input context (HIMC) holds what an input method is doing for a window: the current
// composition text, the conversion mode (IME_CMODE_NATIVE set means the native script,
// here Hangul, clear means Latin letters), the sentence mode and where its status window
// sits. A window uses at most one context at a time, set with ImmAssociateContext; a
// window never associated, or associated with null, has none, and ImmGetContext gives
// null for it.
//
// The host's input layer (for instance CHangulComposer, hangul_composer.h) or a test
// writes the composition text with ImmSetCompositionStringA and the mode with
// ImmSetConversionStatus; the window reads them with ImmGetCompositionStringA and
// ImmGetConversionStatus. These calls send no messages: the input layer delivers
// WM_IME_COMPOSITION, WM_IME_NOTIFY and WM_CHAR itself (window_messages.h).
//
// Handles count up from 1 and are never reused, so a destroyed context's handle never
// names a newer one; calls given an unknown or destroyed handle fail without effect.
// Text is code page 949 bytes.
//
// Thread safety: every call may be made from any thread; the contexts are process-wide
// and guarded by one lock. None of the calls blocks beyond that lock.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/window_messages.h"

typedef void* HIMC;

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT* LPPOINT;

// Composition string indexes.
#define GCS_COMPREADSTR 0x0001
#define GCS_COMPSTR 0x0008
#define GCS_RESULTSTR 0x0800
#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)

// Conversion modes.
#define IME_CMODE_ALPHANUMERIC 0x0000
#define IME_CMODE_NATIVE 0x0001
#define IME_CMODE_HANGUL IME_CMODE_NATIVE

// WM_IME_NOTIFY commands.
#define IMN_SETCONVERSIONMODE 0x0006

// ImmGetCompositionStringA failures.
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

// A new context: empty composition, mode IME_CMODE_ALPHANUMERIC, sentence mode 0, status
// window at (0, 0). Never fails (returns non-null).
KXC_API HIMC ImmCreateContext();
// Destroys the context; windows still associated with it are left without a context.
// Returns FALSE for an unknown handle.
KXC_API BOOL ImmDestroyContext(HIMC hIMC);

// Associates hIMC with the window (null: the window gets no context) and returns the
// context associated before (null if none). Returns null and changes nothing when hWnd is
// null or hIMC is neither null nor a live context.
KXC_API HIMC ImmAssociateContext(HWND hWnd, HIMC hIMC);
// The context associated with the window, or null. Pair with ImmReleaseContext.
KXC_API HIMC ImmGetContext(HWND hWnd);
// Ends a use begun by ImmGetContext. Returns TRUE.
KXC_API BOOL ImmReleaseContext(HWND hWnd, HIMC hIMC);

// Reads the composition text (dwIndex GCS_COMPSTR). With dwBufLen 0 returns its length in
// bytes; otherwise copies at most dwBufLen bytes into lpBuf, without a terminator, and
// returns the bytes copied. Returns IMM_ERROR_GENERAL for an unknown context, another
// index or a null buffer with dwBufLen > 0.
KXC_API LONG ImmGetCompositionStringA(HIMC hIMC, DWORD dwIndex, LPVOID lpBuf, DWORD dwBufLen);
// For the input layer: with dwIndex SCS_SETSTR, replaces the composition text by the
// dwCompLen bytes at lpComp (null or 0: empty). The reading string is not kept. Returns
// FALSE for an unknown context, another index or a null lpComp with dwCompLen > 0.
KXC_API BOOL ImmSetCompositionStringA(HIMC hIMC, DWORD dwIndex, LPVOID lpComp, DWORD dwCompLen,
                                      LPVOID lpRead, DWORD dwReadLen);

// Reads the conversion and sentence modes; either pointer may be null. FALSE for an
// unknown context.
KXC_API BOOL ImmGetConversionStatus(HIMC hIMC, LPDWORD lpfdwConversion, LPDWORD lpfdwSentence);
// For the input layer: sets both modes. FALSE for an unknown context.
KXC_API BOOL ImmSetConversionStatus(HIMC hIMC, DWORD fdwConversion, DWORD fdwSentence);

// Moves (remembers) the context's status window position. FALSE for an unknown context or
// a null point.
KXC_API BOOL ImmSetStatusWindowPos(HIMC hIMC, LPPOINT lpptPos);
KXC_API BOOL ImmGetStatusWindowPos(HIMC hIMC, LPPOINT lpptPos);

#endif  // KXC_PLATFORM_IMM_H_
