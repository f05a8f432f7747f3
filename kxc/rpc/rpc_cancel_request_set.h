#ifndef KXC_RPC_RPC_CANCEL_REQUEST_SET_H_
#define KXC_RPC_RPC_CANCEL_REQUEST_SET_H_

// CRpcCancelRequestSet and RpcCancelOk: which queued, not yet sent requests a cancel drops.
//
// A cancel names the two endpoint identifiers of the call (the `first` and `second` given
// to Request) and the method id. The connection's CancelRequest hands the set to the
// socket's send queue, which asks RpcCancelOk about every queued packet.
//
// Thread safety: distinct objects safe; RpcCancelOk only reads its arguments.

#include <cstdint>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class KXC_API CRpcCancelRequestSet {
public:
    CRpcCancelRequestSet(unsigned long first, unsigned long second, unsigned long methodId);
    CRpcCancelRequestSet(const CRpcCancelRequestSet&) = default;
    CRpcCancelRequestSet& operator=(const CRpcCancelRequestSet&) = default;
    // Sets all three fields to 0.
    ~CRpcCancelRequestSet();

    DWORD m_dwFirst;
    DWORD m_dwSecond;
    DWORD m_dwMethodId;
};

// The match test for one queued request of size bytes at data:
// - false when first is nonzero and differs from set.m_dwFirst, or second is nonzero and
//   differs from set.m_dwSecond;
// - otherwise whether the packet's first value, read as an unsigned 32-bit value with the
//   packet's encoding (kxc/packet/zt_packet.h), is set.m_dwMethodId. Bytes too few to hold
//   that value never match.
// The last three arguments are not used.
KXC_API bool RpcCancelOk(CRpcCancelRequestSet& set, unsigned long first, unsigned long second,
                         void* data, int size, unsigned long, unsigned long, unsigned long);

#endif  // KXC_RPC_RPC_CANCEL_REQUEST_SET_H_
