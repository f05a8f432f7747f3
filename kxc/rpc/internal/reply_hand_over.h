#ifndef KXC_RPC_INTERNAL_REPLY_HAND_OVER_H_
#define KXC_RPC_INTERNAL_REPLY_HAND_OVER_H_

// Knobs and probes of the reply hand-over, for tests.

#include "kxc/platform/win_types.h"

// How long RpcReplyQueuePush holds a reply for which no thread waits yet, in milliseconds.
// Initially kRpcReplyHandOverMs.
constexpr DWORD kRpcReplyHandOverMs = 3000;
void RpcSetReplyHandOverTimeOut(DWORD dwMs);

// Wait, for at most dwTimeOutMs milliseconds, until at least n replies are held by
// RpcReplyQueuePush for want of a waiting thread, or until at least n threads wait in
// RpcWaitForReply. Return whether that came about.
bool RpcWaitForHeldReplies(int n, DWORD dwTimeOutMs);
bool RpcWaitForWaitingCalls(int n, DWORD dwTimeOutMs);

#endif  // KXC_RPC_INTERNAL_REPLY_HAND_OVER_H_
