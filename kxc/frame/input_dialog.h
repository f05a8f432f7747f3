#ifndef KXC_FRAME_INPUT_DIALOG_H_
#define KXC_FRAME_INPUT_DIALOG_H_

// Asking the user for one line of text.
//
// Thread safety: may be called from any thread.

#include "kxc/platform/cstring.h"

// Returns a copy of lpszDefault (empty for null). It builds the library's one-field input
// dialog with lpszTitle as its window text and lpszDefault in its field, but never shows
// it: no modal runner is called and nothing is read, so callers always get the default.
KXC_API CString GetInputFromDialog(LPCTSTR lpszTitle, LPCTSTR lpszDefault);

#endif  // KXC_FRAME_INPUT_DIALOG_H_
