#ifndef KXC_FRAME_KX_EXCEPTION_H_
#define KXC_FRAME_KX_EXCEPTION_H_

// CKXException: the library's general exception, carrying one short message.
//
// The message lives in m_szMessage (100 bytes), always terminated: a longer text keeps its
// first 99 characters. A default-constructed exception has an empty message.
//
// Ownership: created with new, thrown by pointer (catch CKXException*), and released by
// the catcher with Delete(), never with delete.
//
// Thread safety: distinct objects safe; one object is used by the thread that caught it.

#include "kxc/platform/exception.h"

class KXC_API CKXException : public CException {
    DECLARE_DYNAMIC(CKXException)

public:
    // An exception with an empty message.
    CKXException();
    // An exception whose message is `text` cut to 99 characters. A null text leaves the
    // placeholder "<<UNDEFINED>>".
    explicit CKXException(const char* text);

    // Copies the message into lpszError, at most nMaxError bytes, always terminated when
    // nMaxError > 0. Leaves pnHelpContext untouched. Returns TRUE.
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) override;

    char m_szMessage[100];
};

// Formats the printf-style arguments into a 1,280-byte buffer (longer results are cut,
// never overrun) and throws `new CKXException(buffer)`; the exception keeps the first 99
// characters. Never returns.
[[noreturn]] KXC_API void KXThrowException(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

#endif  // KXC_FRAME_KX_EXCEPTION_H_
