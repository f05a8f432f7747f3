#ifndef KXC_GAME_DIST_RECEIVER_H_
#define KXC_GAME_DIST_RECEIVER_H_

// CDistReceiver: a first-in, first-out queue of the blocks a CDistributor hands out, with
// a waiting Receive that another thread can cancel.
//
// A receiver is attached to at most one distributor at a time (SetDistributor). While
// attached, each block that its distributor distributes and that Filter accepts is copied
// into the queue (DISTRIBUTED_DATA); Receive takes the oldest copy. Copies queued before a
// detach stay in the queue and can still be received.
//
// Thread safety: every member function may be called from any thread: producers reach
// the receiver through Distribute, consumers call Receive, CancelReceive may come from any
// thread while a Receive waits. m_pfnFilter is a plain pointer: set it before attaching.
//
// Locks, in the order they may be taken (never the other way round):
//   m_mutexLink (this receiver) -> CDistributor::m_mutex -> m_mutex (this receiver).
// m_mutexLink serialises attaching and detaching and guards m_pDistributor; m_mutex guards
// the queue and is a leaf lock. Attaching or detaching therefore never holds the queue
// guard while it waits for a distributor, and can run at the same time as a Distribute to
// this receiver without deadlock.
//
// Blocking: Receive waits up to dwTimeOut milliseconds (INFINITE allowed) without holding
// any lock. SetDistributor waits for a running Distribute of the distributors it leaves
// or joins.
//
// Ownership: the receiver owns its queued copies and frees them in its destructor, which
// first detaches it. The distributor is not owned.
//
// Memory ordering: a copy queued by Distribute is complete before the Receive that takes
// it can see it (both run under m_mutex).

#include <deque>

#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/sync/auto_mutex.h"

class CDistributor;

// One queued copy of a distributed block.
struct DISTRIBUTED_DATA {
    unsigned char abData[8192];
    int nSize;      // valid bytes in abData, 0..8192
    DWORD dwParam;  // the producer's parameter, unchanged
};

class KXC_API CDistReceiver : public CObject {
public:
    // The optional filter function: whether to take the block.
    typedef bool (*PFNFILTER)(unsigned char* pData, int nSize, unsigned long dwParam);

    // Builds an empty receiver and attaches it to pDistributor (when not null).
    explicit CDistReceiver(CDistributor* pDistributor = nullptr);
    // Detaches, then frees every copy still queued.
    ~CDistReceiver() noexcept(false) override;

    // Attaches to pDistributor, leaving the current one; null detaches. Returns the
    // previous distributor, or pDistributor itself when it already is the current one
    // (nothing changes then). A change of attachment clears a pending CancelReceive.
    CDistributor* SetDistributor(CDistributor* pDistributor);

    // Whether this receiver takes the block. The default asks m_pfnFilter when it is set
    // and takes everything otherwise. Called by Distribute with the distributor's lock
    // held: an override must not attach, detach or distribute.
    virtual bool Filter(unsigned char* pData, int nSize, unsigned long dwParam);

    // Waits up to dwTimeOut milliseconds for a queued copy, then moves the oldest one out:
    // up to nBufferSize bytes into pBuffer (the rest of the copy is lost) and its
    // parameter into dwParam. Returns the number of bytes written.
    // Returns 0 (pBuffer and dwParam untouched) on time-out, on a CancelReceive (which it
    // consumes) and when another Receive took the copy first. When a copy is queued and a
    // cancel is pending, the copy wins and the cancel stays pending.
    // A negative nBufferSize counts as 0.
    int Receive(unsigned char* pBuffer, int nBufferSize, unsigned long& dwParam,
                unsigned long dwTimeOut);

    // The number of copies in the queue.
    int GetReceivedAmount();

    // Ends one waiting Receive (now, or the next one if none waits) with 0.
    void CancelReceive();

protected:
    // A queued copy. Only its first nSize bytes are written: the rest of the 8 KB is left
    // uninitialised rather than cleared for every message.
    struct CQueuedData : DISTRIBUTED_DATA {
        CQueuedData() {}  // NOLINT: user-provided on purpose, so nothing is zeroed
    };

    CMimicAutoMutex m_mutex;          // guards m_queue; leaf lock
    std::deque<CQueuedData> m_queue;  // oldest first; one heap block per copy
    CDistributor* m_pDistributor;     // guarded by m_mutexLink
    CEvent m_evReceived;              // manual-reset: set while m_queue is not empty
    CEvent m_evCancel;                // auto-reset: set by CancelReceive
    CMimicAutoMutex m_mutexLink;      // serialises SetDistributor

public:
    // Consulted by the default Filter; null after construction, never set by the library.
    PFNFILTER m_pfnFilter;

private:
    friend class CDistributor;

    // Appends a copy of the block; always true.
    // REQUIRES: 0 <= nSize <= 8192.
    bool AddNew(unsigned char* pData, int nSize, unsigned long dwParam);
};

#endif  // KXC_GAME_DIST_RECEIVER_H_
