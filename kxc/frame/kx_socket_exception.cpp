/*
 * Builds socket exceptions on the heap and throws them by pointer; both throwers start from the
 * default constructor, so any field they leave alone keeps code ERR_SOCKET, error 0 or an empty
 * message.
 */
#include "kxc/frame/kx_socket_exception.h"

#include <cstdio>

IMPLEMENT_DYNAMIC(CKXSocketException, CException)

CKXSocketException::CKXSocketException() : m_errCode(ERR_SOCKET), m_szMessage{}, m_dwError(0) {}

BOOL CKXSocketException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) {
    if (lpszError != nullptr && nMaxError > 0) {
        // Passing the message through "%s" keeps any percent signs in it from being read as format
        // directives.
        std::snprintf(lpszError, nMaxError, "%s", m_szMessage);
    }
    return TRUE;
}

void KXThrowSocketException(unsigned long error, const char* text) {
    CKXSocketException* e = new CKXSocketException;
    // The error is a Windows Sockets code, which always fits the 32-bit field.
    e->m_dwError = static_cast<DWORD>(error);
    std::snprintf(e->m_szMessage, sizeof e->m_szMessage, "%s", text != nullptr ? text : "");
    throw e;
}

void KXThrowSocketException(CKXSocketException::ERRCODE code) {
    CKXSocketException* e = new CKXSocketException;
    e->m_errCode = code;
    throw e;
}
