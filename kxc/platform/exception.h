#ifndef KXC_PLATFORM_EXCEPTION_H_
#define KXC_PLATFORM_EXCEPTION_H_

// CException: the base of the library's exception classes.
//
// Ownership: exceptions are allocated with new, thrown by pointer (`throw pException;`)
// and released by the catcher with Delete(), never with delete. An exception built with
// bAutoDelete FALSE (a static or member object) is left alone by Delete.
//
// Slots after the CObject ones: GetErrorMessage, then ReportError.
//
// Thread safety: distinct objects safe; one object is used by the thread that caught it.

#include <functional>

#include "kxc/platform/object.h"

class KXC_API CException : public CObject {
    DECLARE_DYNAMIC(CException)

public:
    explicit CException(BOOL bAutoDelete = TRUE);
    ~CException() noexcept(false) override;

    // Copies the message into lpszError (at most nMaxError bytes, always terminated when
    // nMaxError > 0). The base has no message: it writes an empty text and returns FALSE.
    // pnHelpContext is left untouched.
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError,
                                 UINT* pnHelpContext = nullptr);

    // Shows the message to the user. There is no message box on Linux: the text goes to
    // the reporter set with SetErrorReporter, by default a line on standard error.
    // Returns 0 (the button id a message box would give: none).
    virtual int ReportError(UINT nType = 0, UINT nMessageID = 0);

    // Frees an auto-delete exception; does nothing for one built with bAutoDelete FALSE.
    void Delete();

    // Replaces where ReportError sends its text; an empty function restores the default.
    // Set it before other threads report errors.
    static void SetErrorReporter(std::function<void(const char* text)> reporter);

    BOOL m_bAutoDelete;
};

#endif  // KXC_PLATFORM_EXCEPTION_H_
