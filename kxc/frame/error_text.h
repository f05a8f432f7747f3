#ifndef KXC_FRAME_ERROR_TEXT_H_
#define KXC_FRAME_ERROR_TEXT_H_

// Texts for reporting errors: the system last error and an exception's message.
//
// Thread safety: both may be called from any thread.

#include "kxc/platform/cstring.h"
#include "kxc/platform/exception.h"

// "(<code>):<text>": the system last error (GetLastError, read once) in decimal, then its
// message text from FormatMessageA as given (see kxc/platform/last_error.h), or nothing
// after the colon when the code has no text. Looking the text up may change the system
// last error.
KXC_API CString GetWinApiErrorMessage();

// e's message (GetErrorMessage into a 500-byte buffer, no help context), or an empty text
// when GetErrorMessage returns FALSE. Does not delete e.
// REQUIRES: e is not null.
KXC_API CString GetExceptionMessage(CException* e);

#endif  // KXC_FRAME_ERROR_TEXT_H_
