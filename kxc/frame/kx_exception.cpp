/*
 * Defines the library's exception, which holds its message in a fixed buffer. KXThrowException
 * formats a printf-style message into a bounded stack buffer and throws a heap-allocated
 * CKXException by pointer, so the catch site receives a pointer.
 */
#include "kxc/frame/kx_exception.h"

#include <cstdarg>

#include "kxc/frame/internal/format_buffer.h"
#include "kxc/frame/internal/text_copy.h"

IMPLEMENT_DYNAMIC(CKXException, CException)

CKXException::CKXException() { m_szMessage[0] = '\0'; }

CKXException::CKXException(const char* text) {
    // The placeholder stays visible only when there is no text to copy over it.
    CopyTextTerminated(m_szMessage, sizeof m_szMessage, "<<UNDEFINED>>");
    if (text != nullptr) {
        CopyTextTerminated(m_szMessage, sizeof m_szMessage, text);
    }
}

BOOL CKXException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) {
    // The help context is ignored, and the result is TRUE even when nMaxError is 0 and nothing is
    // copied.
    CopyTextTerminated(lpszError, nMaxError, m_szMessage);
    return TRUE;
}

void KXThrowException(const char* format, ...) {
    char buffer[kFormatBufferBytes];
    va_list args;
    va_start(args, format);
    FormatBounded(buffer, format, args);
    va_end(args);
    throw new CKXException(buffer);
}
