#ifndef KXC_FRAME_KX_SOCKET_EXCEPTION_H_
#define KXC_FRAME_KX_SOCKET_EXCEPTION_H_

// CKXSocketException: the exception of packet transfers and of socket errors offered to
// hosts.
//
// It comes in two forms:
// - the code form: m_errCode says what failed (ERR_WRITE_FULL: a packet write stored
//   nothing; ERR_READ_EMPTY: a packet read took nothing), the message is empty and
//   m_dwError is 0. CZTPacket throws this form.
// - the text form: m_errCode is ERR_SOCKET, m_dwError holds a Windows Sockets error code
//   and m_szMessage a text. Only hosts throw it, through KXThrowSocketException; the
//   library's socket code reports errors through results and events instead.
//
// Ownership: created on the heap by the throwers and thrown by pointer; the catcher
// (catch (CKXSocketException* e)) releases it with e->Delete().
//
// Thread safety: distinct objects safe; an exception is used by the thread that caught it.

#include "kxc/platform/exception.h"

class KXC_API CKXSocketException : public CException {
    DECLARE_DYNAMIC(CKXSocketException)

public:
    // 32 bits, values fixed.
    enum ERRCODE {
        ERR_SOCKET = 0,      // a Windows Sockets error, see m_dwError
        ERR_WRITE_FULL = 1,  // a packet write found no room
        ERR_READ_EMPTY = 2,  // a packet read found nothing left
    };

    // Code ERR_SOCKET, error 0, empty message.
    CKXSocketException();

    // Copies m_szMessage into lpszError: at most nMaxError bytes including the terminating
    // zero, so a short buffer gets a cut but terminated text (nothing when nMaxError is 0).
    // Returns TRUE. pnHelpContext is left untouched.
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) override;

    ERRCODE m_errCode;
    char m_szMessage[100];  // always terminated
    DWORD m_dwError;
};

// Throws a new text-form exception: m_dwError = error, code ERR_SOCKET, the message is the
// first 99 characters of text (a null text gives an empty message). Never returns.
[[noreturn]] KXC_API void KXThrowSocketException(unsigned long error, const char* text);

// Throws a new code-form exception with the given code and an empty message. Never returns.
[[noreturn]] KXC_API void KXThrowSocketException(CKXSocketException::ERRCODE code);

#endif  // KXC_FRAME_KX_SOCKET_EXCEPTION_H_
