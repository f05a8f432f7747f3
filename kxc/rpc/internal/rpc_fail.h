#ifndef KXC_RPC_INTERNAL_RPC_FAIL_H_
#define KXC_RPC_INTERNAL_RPC_FAIL_H_

// The one way the RPC methods report a failed call.

#include "kxc/rpc/rpc_exception.h"
#include "kxc/rpc/rpc_state.h"

// Throws a CRpcException* with lCode while the calling thread's commit-exception switch
// is on; otherwise returns lCode for the method to return.
inline long RpcFail(long lCode) {
    if (RpcGetEnableCommitException()) {
        RpcThrowException(lCode);
    }
    return lCode;
}

#endif  // KXC_RPC_INTERNAL_RPC_FAIL_H_
