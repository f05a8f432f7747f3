#ifndef KXC_CLIENT_DISPATCH_GATE_H_
#define KXC_CLIENT_DISPATCH_GATE_H_

// CDispatchGate: the bound on the queue between a connection's receive threads and its
// dispatch thread.
//
// Every message a receive thread hands to the dispatch thread passes the gate, which
// distributes it only while the dispatch receiver holds fewer than the limit's messages.
// - The stream channel waits for room: its receive thread stops reading, the socket's
//   buffers fill and the transport holds the server back, instead of the queue growing.
// - The datagram channel does not wait: a datagram that finds the queue full is dropped
//   and counted (datagrams may be lost anyway, and a late one is worth little).
// - Replies to calls never enter the queue (the receive thread hands them over itself).
//   Yet a reply can only be read once the messages in front of it on the stream are: so
//   while any thread waits for a reply, the stream channel may fill the queue up to twice
//   the limit before it waits. A call made on the dispatch thread (or by a thread that
//   holds the dispatch lock) while the queue is full thus still gets its reply, provided
//   the server sends it within one more limit's messages; past that the stream waits
//   again and the call ends by its own time-out or by Disconnect.
//
// Memory: each queued message takes one CDistReceiver copy (about 8 KB), so the queue holds
// at most about 8 KB times the limit, twice that while a call waits.
//
// Thread safety: Pass may be called from the receive threads, Taken from the dispatch
// thread, the rest from any thread. The gate's lock is taken before the distributor's and
// the receiver's locks (Pass distributes under it) and never while a call layer's lock is
// held. Stop ends a waiting Pass at once and makes every later one fail until Restart.
// Ownership: the gate points at the distributor and receiver it is given; they outlive it.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kxc/game/dist_receiver.h"
#include "kxc/game/distributor.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class KXC_API CDispatchGate {
public:
    // The default limit: 512 messages, about 4 MB.
    static constexpr int k_nDefaultLimit = 512;

    // Watches the call layer for threads that begin to wait for a reply.
    CDispatchGate(CDistributor& distributor, CDistReceiver& receiver);
    ~CDispatchGate();
    CDispatchGate(const CDispatchGate&) = delete;
    CDispatchGate& operator=(const CDispatchGate&) = delete;

    // At least 1. A lower limit takes effect as the queue drains; nothing queued is lost.
    void SetLimit(int nMessages);
    int GetLimit();

    // Distributes the message when there is room. With bWait (the stream channel) waits
    // for room as described above; false only when stopped. Without bWait (datagrams)
    // false, counted as dropped, when the queue is full or the gate stopped.
    bool Pass(unsigned char* pData, int nSize, unsigned long dwFlags, bool bWait);
    // The dispatch thread took a message out of the queue.
    void Taken();
    void Stop();
    void Restart();
    // Datagrams dropped for want of room since the gate was made.
    DWORD GetDropped() const { return m_dwDropped.load(); }
    // For tests: waits up to dwTimeOutMs until a Pass waits for room with at least
    // nQueued messages in the queue; true when one does.
    bool WaitUntilHeldBack(int nQueued, DWORD dwTimeOutMs);

private:
    static void OnCallWaiting(void* pContext);
    // REQUIRES: m_mutex held.
    bool HasRoom(bool bWait);

    CDistributor& m_distributor;
    CDistReceiver& m_receiver;
    std::mutex m_mutex;
    std::condition_variable m_cvRoom;   // room made, a call began to wait, or stopped
    std::condition_variable m_cvProbe;  // a Pass began to wait (WaitUntilHeldBack)
    // Guarded by m_mutex.
    int m_nLimit = k_nDefaultLimit;
    bool m_bStopped = false;
    int m_nHeldBack = 0;
    std::atomic<DWORD> m_dwDropped{0};
};

#endif  // KXC_CLIENT_DISPATCH_GATE_H_
