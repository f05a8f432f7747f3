/*
 * Provides CRpcException, thrown by pointer through RpcThrowException, and two lookups from a code
 * to static text: one for the library's own codes -1 to -3 and one for platform RPC status names.
 */
#include "kxc/rpc/rpc_exception.h"

#include "kxc/frame/internal/text_copy.h"

IMPLEMENT_DYNAMIC(CRpcException, CException)

CRpcException::CRpcException() : m_lError(0) {}

CRpcException::CRpcException(long lError) : m_lError(static_cast<int32_t>(lError)) {}

BOOL CRpcException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) {
    // The text is looked up from the stored code on each call, so the message always follows
    // m_lError.
    CopyTextTerminated(lpszError, nMaxError, RpcGetErrorMessage(m_lError));
    return TRUE;
}

// The exception is allocated with new because catchers release it with Delete.
void RpcThrowException(long code) { throw new CRpcException(code); }

char const* RpcGetErrorMessage(long code) {
    // Codes are 32-bit values; a host long wider than that is taken by its low 32 bits.
    switch (static_cast<int32_t>(code)) {
        case -1:
            return "RPC exception occurred: RPC_TIMEOUT";
        case -2:
            return "RPC exception occurred: RPC_CANCEL";
        case -3:
            return "RPC exception occurred: RPC_SENDERROR";
        default:
            return "Unknown ZTRPC error";
    }
}

char const* GetRPCErrorText(long code) {
    // Codes are truncated to 32 bits as in RpcGetErrorMessage, so a 64-bit long of 4294967310
    // (2^32 + 14) yields "RPC_S_OUT_OF_MEMORY".
    switch (static_cast<int32_t>(code)) {
        case 0:
            return "RPC_S_OK";
        case 14:
            return "RPC_S_OUT_OF_MEMORY";
        case 1338:
            return "RPC_S_INVALID_SECURITY_DESC";
        case 1703:
            return "RPC_S_PROTSEQ_NOT_SUPPORTED";
        case 1704:
            return "RPC_S_INVALID_RPC_PROTSEQ";
        case 1706:
            return "RPC_S_INVALID_ENDPOINT_FORMAT";
        case 1740:
            return "RPC_S_DUPLICATE_ENDPOINT";
        default:
            return "UNKNOWN RPC ERROR";
    }
}
