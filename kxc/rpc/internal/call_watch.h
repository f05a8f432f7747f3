#ifndef KXC_RPC_INTERNAL_CALL_WATCH_H_
#define KXC_RPC_INTERNAL_CALL_WATCH_H_

// Watching blocked calls from below: a layer that must not hold back a reply while some
// thread waits for one (the client connection's bounded dispatch queue) asks how many
// threads wait and is told when another begins to wait.

// The number of threads waiting in RpcWaitForReply now.
int RpcWaitingCallCount();

// Registers pfn(pContext), called on each thread that begins to wait for a reply, after
// RpcWaitingCallCount counts it and before it blocks, with no lock of the call layer held.
// pfn must not block, wait for a reply or change the watchers.
void RpcWatchCalls(void (*pfn)(void*), void* pContext);
// Removes that registration; when it returns, pfn is not running and will not be called.
void RpcUnwatchCalls(void (*pfn)(void*), void* pContext);

#endif  // KXC_RPC_INTERNAL_CALL_WATCH_H_
