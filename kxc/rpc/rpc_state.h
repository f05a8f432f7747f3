#ifndef KXC_RPC_RPC_STATE_H_
#define KXC_RPC_RPC_STATE_H_

// The RPC layer's per-thread call state: request serials, blocking waits for replies, the
// hand-over of replies from the receiving thread, cancellation, and the per-thread error
// and exception switch.
//
// Envelope: every RPC packet is a CZTPacket that starts with the method id and the request
// serial (both unsigned 32-bit, written with the packet's insertion operators); a reply
// carries the request's id + 1 (or 0) and repeats the serial.
//
// A call goes like this: the calling thread (which has called RpcThreadInit) draws a
// serial, sends its request and calls RpcWaitForReply(serial, RpcReplyTimeOut). The
// connection's receiving thread gives each reply to RpcReplyQueuePush, which copies it into
// the slot of the thread that waits for its serial and wakes that thread. The caller then
// checks RpcReplyCancelled and takes the reply with RpcReplyQueuePop.
//
// Hand-over rules:
// - A reply may arrive before its caller begins to wait: RpcReplyQueuePush holds it until
//   the caller registers, for at most 3 seconds; a reply that finds no waiter within that
//   time is dropped. Only a reply for a serial that RpcGetRequestSerial has handed out and
//   whose wait has not begun is held: a reply for a serial nobody drew (a confused or
//   hostile peer) is dropped at once, so it never delays the messages behind it.
// - A reply whose caller's wait has already ended (timed out or cancelled) is dropped at
//   once; it is never handed to that thread's next call. A wait only ever ends with the
//   reply for its own serial.
//
// Errors: the calling thread's RPC last error (codes in kxc/rpc/rpc_exception.h) is set
// by a failed wait if it is 0, and never cleared by the library: once nonzero, every later
// wait of that thread returns false until the application calls RpcSetLastError(0).
//
// Thread safety: every function may be called from any thread; the per-thread values and
// the call state are the calling thread's own. Lock order: the call-state map's mutex
// first, then a state's m_mutex.
//
// Memory ordering: a reply copied by RpcReplyQueuePush is visible to the woken thread's
// RpcReplyQueuePop (both under the state's m_mutex).

#include <atomic>

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"
#include "kxc/rpc/rpc_cancel_request_set.h"
#include "kxc/rpc/rpc_exception.h"

// The call state of one thread, made by RpcThreadInit and destroyed by RpcThreadUninit.
// Other threads reach it only under the call-state map's mutex.
class CRpcCallState {
public:
    CRpcCallState();
    CRpcCallState(const CRpcCallState&) = delete;
    CRpcCallState& operator=(const CRpcCallState&) = delete;

    // Auto-reset; set when a reply has been placed in m_reply or the call is cancelled.
    CEvent m_evReply;
    // Guarded by m_mutex: the slot that the reply is copied into; emptied when a wait
    // begins and by a cancel.
    CZTPacket m_reply;
    CMutex m_mutex;
    // Guarded by m_mutex: whether the thread waits in RpcWaitForReply, and for which serial.
    bool m_bWaiting;
    DWORD m_dwWaitSerial;
};

// The time-out in milliseconds that the blocking methods pass to RpcWaitForReply, read
// when each call begins to wait. INFINITE (the initial value) waits without limit. May be
// changed from any thread at any time.
KXC_API extern std::atomic<DWORD> RpcReplyTimeOut;

// Creates and registers the calling thread's call state. Returns true when it made a new
// one; false when the thread already had one, or when the map held a state for this thread
// id (a thread that ended without RpcThreadUninit): that state is then taken over.
KXC_API bool RpcThreadInit();
// Unregisters and destroys the calling thread's call state. Returns false when the thread
// has none, or its id is not registered (the state is then kept).
KXC_API bool RpcThreadUninit();

// The next request serial: 0 first, then rising by 1 across all threads, wrapping after
// 0xFFFFFFFF. Two threads never draw the same value (until the wrap).
KXC_API unsigned long RpcGetRequestSerial();

KXC_API unsigned long RpcGetLastCalledSerial();
KXC_API void RpcSetLastCalledSerial(unsigned long serial);

KXC_API long RpcGetLastError();
KXC_API void RpcSetLastError(long error);

// Sets the calling thread's commit-exception switch; returns true.
KXC_API bool RpcSetEnableCommitException(bool bEnable);
KXC_API bool RpcGetEnableCommitException();

// Blocks until the reply for serial arrives, the call is cancelled, or timeOut
// milliseconds (INFINITE: no limit) pass.
// Returns true when the reply came and the thread's RPC last error is 0. Otherwise returns
// false, having set the last error (if it was 0) to -1 on time-out and -2 on cancel; a
// thread without a call state gets -2 at once.
KXC_API bool RpcWaitForReply(unsigned long serial, unsigned long timeOut);

// True when the thread's reply slot is empty: the last wait ended without a reply (or the
// thread has no call state).
KXC_API bool RpcReplyCancelled();

// Copies the thread's reply slot into packet (all of it: data, size, point 0, mode);
// returns whether it holds at least one byte. A thread without a call state gets false and
// packet is left alone.
KXC_API bool RpcReplyQueuePop(CZTPacket& packet);

// Called by the receiving thread with a reply: hands it to the thread that waits for its
// serial (see the hand-over rules above). A packet too short to carry a method id and a
// serial is dropped. Returns true. The packet's read position is kept.
// Blocking: at most 3 seconds, and only while the serial has been drawn and its caller has
// not begun to wait.
KXC_API bool RpcReplyQueuePush(CZTPacket& packet);

// Wakes the blocked call of the thread with this id without a reply (it ends with -2).
// Returns true when that thread was waiting.
KXC_API bool RpcCancelBlockedCall(unsigned long threadId);
// The same for every registered thread; returns how many were waiting. A call whose serial
// was drawn but whose wait has not begun yet (its request is on the way) is cancelled too:
// its wait ends at once with -2 when it begins, so a call racing the loss of its connection
// cannot wait out its whole time-out. Such calls are not in the count.
KXC_API int RpcCancelAllBlockedCall();

#endif  // KXC_RPC_RPC_STATE_H_
