#ifndef KXC_RPC_RPC_METHOD_IDS_H_
#define KXC_RPC_RPC_METHOD_IDS_H_

// The method ids of the RPC envelope (the first value of every RPC packet). A reply
// carries its request's id + 1; a MutualInitialize reply may also carry 0.
//
// Client to server: MutualInitialize request 100001 (reply 100002), LatencySign 100003
// (no reply). Server to client: DummyFunc request 200001 (reply 200002), SetLatency 200003
// (no reply).

#include "kxc/platform/win_types.h"

constexpr DWORD k_dwRpcMutualInitialize = 100001;
constexpr DWORD k_dwRpcMutualInitializeReply = 100002;
constexpr DWORD k_dwRpcLatencySign = 100003;
constexpr DWORD k_dwRpcDummyFunc = 200001;
constexpr DWORD k_dwRpcDummyFuncReply = 200002;
constexpr DWORD k_dwRpcSetLatency = 200003;

// The method id that a reply may carry in place of its request's id + 1.
constexpr DWORD k_dwRpcAnyReply = 0;

#endif  // KXC_RPC_RPC_METHOD_IDS_H_
