#ifndef KXC_RPC_RPC_EXCEPTION_H_
#define KXC_RPC_RPC_EXCEPTION_H_

// CRpcException and the texts of RPC error codes.
//
// RPC error codes (signed 32-bit, never sent on the wire): 0 no error, -1 the wait for the
// reply timed out, -2 the call was cancelled (woken without a reply), -3 the request could
// not be sent. The calls of kxc/rpc report them as results, or throw them in a
// CRpcException while the calling thread's commit-exception switch is on
// (RpcSetEnableCommitException, kxc/rpc/rpc_state.h).
//
// Ownership: a CRpcException is created with new, thrown by pointer (catch
// (CRpcException* e)) and released by the catcher with e->Delete(), never with delete.
//
// Thread safety: the text functions may be called from any thread; their texts are static
// and never freed. Distinct exception objects are safe.

#include <cstdint>

#include "kxc/platform/exception.h"
#include "kxc/platform/export.h"

class KXC_API CRpcException : public CException {
    DECLARE_DYNAMIC(CRpcException)

public:
    // Code 0.
    CRpcException();
    explicit CRpcException(long lError);

    // Copies RpcGetErrorMessage(m_lError) into lpszError: at most nMaxError bytes with the
    // terminating zero, so a short buffer gets a cut but terminated text (nothing when
    // nMaxError is 0). Leaves pnHelpContext untouched. Returns TRUE.
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) override;

    // The RPC error code.
    int32_t m_lError;
};

// Throws new CRpcException(code). Never returns.
[[noreturn]] KXC_API void RpcThrowException(long code);

// -1 "RPC exception occurred: RPC_TIMEOUT", -2 "RPC exception occurred: RPC_CANCEL",
// -3 "RPC exception occurred: RPC_SENDERROR", any other code "Unknown ZTRPC error".
KXC_API char const* RpcGetErrorMessage(long code);

// The name of a platform RPC status code: 0 "RPC_S_OK", 14 "RPC_S_OUT_OF_MEMORY",
// 1338 "RPC_S_INVALID_SECURITY_DESC", 1703 "RPC_S_PROTSEQ_NOT_SUPPORTED",
// 1704 "RPC_S_INVALID_RPC_PROTSEQ", 1706 "RPC_S_INVALID_ENDPOINT_FORMAT",
// 1740 "RPC_S_DUPLICATE_ENDPOINT", any other "UNKNOWN RPC ERROR".
KXC_API char const* GetRPCErrorText(long code);

#endif  // KXC_RPC_RPC_EXCEPTION_H_
