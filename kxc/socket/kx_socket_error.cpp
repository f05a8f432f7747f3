/*
 * Maps socket error codes to text, decides which codes mean a connection is gone, and supplies the
 * default event handlers of CKXSocket and CClSocket. Each default error handler formats a warning
 * through Warning and hands it to ProcessWarning, which does nothing by default. Each one then
 * returns false, so the caller's loop goes on unless IsSocketDestroyedError reports the socket
 * dead.
 */
#include <cstdarg>
#include <cstdio>

#include "kxc/socket/kx_socket.h"

// Code 0 is treated as a graceful close. Every code listed in KXC_WSA_ERRORS maps to its own text,
// and any other code gets the fixed unknown text.
const char* CKXSocket::GetErrorString(unsigned long error) {
    switch (error) {
        case 0:
            return "<ALREADY GRACEFULLY CLOSED>";
#define KXC_WSA_TEXT_CASE(name, code, errnum, text) \
    case code:                                      \
        return text;
            KXC_WSA_ERRORS(KXC_WSA_TEXT_CASE)
#undef KXC_WSA_TEXT_CASE
        default:
            return "<UNKNOWN ERROR>";
    }
}

// These are the codes after which the socket cannot be used again. Code 0 counts too, matching the
// graceful-close text in GetErrorString. Callers OR this with the handler's return to decide
// whether their thread ends.
bool IsSocketDestroyedError(unsigned long error) {
    switch (error) {
        case 0:
        case WSAENOTSOCK:
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAESHUTDOWN:
        case WSAECONNREFUSED:
        case WSAEHOSTDOWN:
            return true;
        default:
            return false;
    }
}

void CKXSocket::Warning(const char* format, ...) {
    // vsnprintf cuts longer output to 999 characters and always terminates the buffer.
    char text[1000];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ProcessWarning(text);
}

namespace {

const char* ChannelName(SOCKTYPE type) { return type == SOCKTYPE_TCP ? "TCP" : "UDP"; }

}  // namespace

void CKXSocket::OnAccepted() {}

void CKXSocket::OnReceived(unsigned char*, int, unsigned long) {}

bool CKXSocket::OnServerModeError(unsigned long error) {
    Warning("'%s' at socket listening thread", GetErrorString(error));
    return false;
}

bool CKXSocket::OnReadError(unsigned long error, SOCKTYPE type) {
    Warning("'%s' at %s recv thread", GetErrorString(error), ChannelName(type));
    return false;
}

bool CKXSocket::OnSendError(unsigned long error, SOCKTYPE type) {
    Warning("'%s' at %s synchronous send", GetErrorString(error), ChannelName(type));
    return false;
}

bool CKXSocket::OnAsyncSendError(unsigned long error, SOCKTYPE type) {
    Warning("'%s' at %s asynchronous send thread", GetErrorString(error), ChannelName(type));
    return false;
}

void CKXSocket::OnSendSuccess() {}

void CKXSocket::ProcessWarning(const char*) {}

// The default handler takes ownership of the exception and releases it with Delete.
void CKXSocket::ProcessException(CException* e) { e->Delete(); }

CClSocket::CClSocket() : m_pClient(nullptr) {}

CClSocket::~CClSocket() noexcept(false) { Close(); }

// Unlike the base version, a client socket issues no warning. Returning false leaves the decision
// to IsSocketDestroyedError.
bool CClSocket::OnReadError(unsigned long, SOCKTYPE) { return false; }
