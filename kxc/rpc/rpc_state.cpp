#include "kxc/rpc/rpc_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "kxc/platform/map.h"
#include "kxc/platform/thread.h"
#include "kxc/rpc/internal/call_watch.h"
#include "kxc/rpc/internal/reply_hand_over.h"
#include "kxc/sync/thread_block.h"

std::atomic<DWORD> RpcReplyTimeOut{INFINITE};

namespace {

constexpr int kHashTableSize = 47;
constexpr int kBlockSize = 10;
// How many serials of ended waits are remembered, so that their late replies are dropped
// at once. An older late reply is dropped after the hand-over time-out instead.
constexpr size_t kAbandonedSerials = 64;
// How many drawn serials whose wait has not begun are remembered. A reply is held only for
// one of these; a caller begins its wait microseconds after drawing, so only serials that
// are never waited for (one-way requests) reach the bound, and the oldest go first.
constexpr size_t kIssuedSerials = 1024;

std::atomic<DWORD> g_dwRequestSerial{0};
std::atomic<DWORD> g_dwHandOverMs{kRpcReplyHandOverMs};

// The process-wide call-state registry.
class CCallRegistry {
public:
    CCallRegistry() : m_map(kBlockSize) {}

    // Guards m_map, m_abandoned and every access to a state from another thread.
    CMutex m_mapMutex;
    CMap<DWORD, DWORD, CRpcCallState*, CRpcCallState*> m_map;
    // Serials whose wait ended without their reply, oldest first.
    std::deque<DWORD> m_abandoned;
    // Serials drawn whose wait has not begun, oldest first.
    std::deque<DWORD> m_issued;
    // Serials that were in m_issued when every blocked call was cancelled, oldest first:
    // their callers are between sending the request and waiting, and end at once when they
    // begin to wait, so a call racing the loss of its connection cannot wait forever.
    std::deque<DWORD> m_cancelledIssued;

    static bool TakeSerial(std::deque<DWORD>& serials, DWORD dwSerial) {
        for (auto it = serials.begin(); it != serials.end(); ++it) {
            if (*it == dwSerial) {
                serials.erase(it);
                return true;
            }
        }
        return false;
    }

    // Guarded by m_mapMutex.
    void Abandon(DWORD dwSerial) {
        m_abandoned.push_back(dwSerial);
        if (m_abandoned.size() > kAbandonedSerials) {
            m_abandoned.pop_front();
        }
    }

    // Guarded by m_mapMutex. True (and forgotten) when dwSerial's wait has ended.
    bool TakeAbandoned(DWORD dwSerial) { return TakeSerial(m_abandoned, dwSerial); }

    // Guarded by m_mapMutex. A serial drawn by a caller that has not begun to wait yet.
    void Issue(DWORD dwSerial) {
        m_issued.push_back(dwSerial);
        if (m_issued.size() > kIssuedSerials) {
            m_issued.pop_front();
        }
    }

    // Guarded by m_mapMutex. The caller of dwSerial has begun to wait; true when its call
    // was cancelled before that.
    bool WaitBegun(DWORD dwSerial) {
        TakeSerial(m_issued, dwSerial);
        return TakeSerial(m_cancelledIssued, dwSerial);
    }

    // Guarded by m_mapMutex. Every drawn serial whose wait has not begun is cancelled.
    void CancelIssued() {
        for (DWORD dwSerial : m_issued) {
            m_cancelledIssued.push_back(dwSerial);
        }
        m_issued.clear();
        while (m_cancelledIssued.size() > kIssuedSerials) {
            m_cancelledIssued.pop_front();
        }
    }

    // Guarded by m_mapMutex. True when a reply for dwSerial may still find its caller.
    bool IsIssued(DWORD dwSerial) const {
        for (DWORD dwIssued : m_issued) {
            if (dwIssued == dwSerial) {
                return true;
            }
        }
        return false;
    }

    // The waiter signal: every thread that begins to wait bumps the generation and wakes
    // all held pushes, which then look at the map again. (A single auto-reset event would
    // wake only one of several receiving threads, and the others would miss their caller.)
    uint64_t WaiterGeneration() {
        std::lock_guard<std::mutex> lock(m_waiterMutex);
        return m_nGeneration;
    }

    void NotifyWaiterBegun() {
        {
            std::lock_guard<std::mutex> lock(m_waiterMutex);
            ++m_nGeneration;
            ++m_nWaiting;
            m_nWaitingNow.fetch_add(1);
        }
        m_cvWaiter.notify_all();
        m_cvProbe.notify_all();
        std::lock_guard<std::mutex> watch(m_watchMutex);
        for (const Watcher& watcher : m_watchers) {
            watcher.pfn(watcher.pContext);
        }
    }

    void NotifyWaiterEnded() {
        std::lock_guard<std::mutex> lock(m_waiterMutex);
        --m_nWaiting;
        m_nWaitingNow.fetch_sub(1);
    }

    // Waits until a thread begins to wait after generation nSeen was read, or until
    // deadline. Returns false on time-out.
    bool WaitForWaiter(uint64_t nSeen, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_waiterMutex);
        ++m_nHeld;
        m_cvProbe.notify_all();
        const bool bBegun =
            m_cvWaiter.wait_until(lock, deadline, [&] { return m_nGeneration != nSeen; });
        --m_nHeld;
        return bBegun;
    }

    // For tests: waits until n pushes are held, or n threads wait for replies.
    bool WaitForProbe(const int& nCounter, int n, DWORD dwTimeOutMs) {
        std::unique_lock<std::mutex> lock(m_waiterMutex);
        return m_cvProbe.wait_for(lock, std::chrono::milliseconds(dwTimeOutMs),
                                  [&] { return nCounter >= n; });
    }

    std::mutex m_waiterMutex;
    std::condition_variable m_cvWaiter;
    std::condition_variable m_cvProbe;
    // Guarded by m_waiterMutex.
    uint64_t m_nGeneration = 0;
    int m_nHeld = 0;     // pushes holding a reply for want of a waiter
    int m_nWaiting = 0;  // threads in RpcWaitForReply
    // The same count, readable without m_waiterMutex (RpcWaitingCallCount is called under
    // locks of the layers above).
    std::atomic<int> m_nWaitingNow{0};

    // Watchers told of each wait that begins; m_watchMutex is taken after m_waiterMutex is
    // released and is held while they run.
    struct Watcher {
        void (*pfn)(void*);
        void* pContext;
    };
    std::mutex m_watchMutex;
    std::vector<Watcher> m_watchers;
};

CCallRegistry& Registry() {
    static CCallRegistry s_registry;
    return s_registry;
}

// Wakes a waiting state without a reply. Called with the map mutex held.
bool CancelOne(CRpcCallState& state) {
    CSingleLock lock(&state.m_mutex, TRUE);
    if (!state.m_bWaiting) {
        return false;
    }
    state.m_reply.Reset();
    state.m_evReply.SetEvent();
    return true;
}

// Reads a reply's serial from its start; false when the packet does not hold one.
bool ReadReplySerial(CZTPacket& packet, DWORD& dwSerial) {
    const int needed = (CZTPacket::GetCheckType() ? 2 : 0) + 8;
    if (packet.GetSize() < needed) {
        return false;
    }
    const int point = packet.GetPoint();
    packet.Rewind();
    bool bRead = true;
    try {
        unsigned long methodId = 0;
        unsigned long serial = 0;
        packet >> methodId >> serial;
        dwSerial = static_cast<DWORD>(serial);
    } catch (CException* e) {  // a type marker that is not one
        e->Delete();
        bRead = false;
    }
    packet.SetPoint(point);
    return bRead;
}

void SetErrorIfNone(int32_t code) {
    int32_t& error = KXGetThreadBlock().m_nRpcLastError;
    if (error == 0) {
        error = code;
    }
}

}  // namespace

CRpcCallState::CRpcCallState()
    : m_evReply(FALSE, FALSE), m_mutex(FALSE), m_bWaiting(false), m_dwWaitSerial(0) {}

void RpcSetReplyHandOverTimeOut(DWORD dwMs) { g_dwHandOverMs.store(dwMs); }

bool RpcWaitForHeldReplies(int n, DWORD dwTimeOutMs) {
    CCallRegistry& registry = Registry();
    return registry.WaitForProbe(registry.m_nHeld, n, dwTimeOutMs);
}

bool RpcWaitForWaitingCalls(int n, DWORD dwTimeOutMs) {
    CCallRegistry& registry = Registry();
    return registry.WaitForProbe(registry.m_nWaiting, n, dwTimeOutMs);
}

int RpcWaitingCallCount() { return Registry().m_nWaitingNow.load(); }

void RpcWatchCalls(void (*pfn)(void*), void* pContext) {
    CCallRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.m_watchMutex);
    registry.m_watchers.push_back({pfn, pContext});
}

void RpcUnwatchCalls(void (*pfn)(void*), void* pContext) {
    CCallRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.m_watchMutex);
    auto& watchers = registry.m_watchers;
    for (auto it = watchers.begin(); it != watchers.end(); ++it) {
        if (it->pfn == pfn && it->pContext == pContext) {
            watchers.erase(it);
            return;
        }
    }
}

bool RpcThreadInit() {
    CCallRegistry& registry = Registry();
    CSingleLock lock(&registry.m_mapMutex, TRUE);
    if (registry.m_map.IsEmpty()) {
        registry.m_map.RemoveAll();
        registry.m_map.InitHashTable(kHashTableSize, TRUE);
    }
    KXThreadBlock& block = KXGetThreadBlock();
    if (block.m_pRpcCallState != nullptr) {
        return false;
    }
    const DWORD dwThreadId = GetCurrentThreadId();
    CRpcCallState* pState = nullptr;
    if (registry.m_map.Lookup(dwThreadId, pState)) {
        block.m_pRpcCallState = pState;
        return false;
    }
    pState = new CRpcCallState;
    block.m_pRpcCallState = pState;
    registry.m_map.SetAt(dwThreadId, pState);
    return true;
}

bool RpcThreadUninit() {
    CCallRegistry& registry = Registry();
    CSingleLock lock(&registry.m_mapMutex, TRUE);
    KXThreadBlock& block = KXGetThreadBlock();
    if (block.m_pRpcCallState == nullptr) {
        return false;
    }
    const DWORD dwThreadId = GetCurrentThreadId();
    CRpcCallState* pState = nullptr;
    if (!registry.m_map.Lookup(dwThreadId, pState)) {
        return false;
    }
    registry.m_map.RemoveKey(dwThreadId);
    if (registry.m_map.IsEmpty()) {
        registry.m_map.RemoveAll();
    }
    delete block.m_pRpcCallState;
    block.m_pRpcCallState = nullptr;
    return true;
}

unsigned long RpcGetRequestSerial() {
    CCallRegistry& registry = Registry();
    CSingleLock mapLock(&registry.m_mapMutex, TRUE);
    const DWORD dwSerial = g_dwRequestSerial.fetch_add(1);
    registry.Issue(dwSerial);
    return dwSerial;
}

unsigned long RpcGetLastCalledSerial() { return KXGetThreadBlock().m_dwLastCalledSerial; }

void RpcSetLastCalledSerial(unsigned long serial) {
    KXGetThreadBlock().m_dwLastCalledSerial = static_cast<DWORD>(serial);
}

long RpcGetLastError() { return KXGetThreadBlock().m_nRpcLastError; }

void RpcSetLastError(long error) {
    KXGetThreadBlock().m_nRpcLastError = static_cast<int32_t>(error);
}

bool RpcSetEnableCommitException(bool bEnable) {
    KXGetThreadBlock().m_bCommitException = bEnable;
    return true;
}

bool RpcGetEnableCommitException() { return KXGetThreadBlock().m_bCommitException; }

bool RpcWaitForReply(unsigned long serial, unsigned long timeOut) {
    CRpcCallState* pState = KXGetThreadBlock().m_pRpcCallState;
    if (pState == nullptr) {
        SetErrorIfNone(-2);
        return false;
    }
    const DWORD dwSerial = static_cast<DWORD>(serial);
    {
        CSingleLock lock(&pState->m_mutex, TRUE);
        pState->m_dwWaitSerial = dwSerial;
        pState->m_bWaiting = true;
        pState->m_reply.Reset();
    }
    CCallRegistry& registry = Registry();
    {
        // After m_bWaiting is set: a push that still finds the serial issued holds its
        // reply and is woken below; one that comes later finds the waiter.
        CSingleLock mapLock(&registry.m_mapMutex, TRUE);
        if (registry.WaitBegun(dwSerial)) {
            CancelOne(*pState);  // cancelled between drawing its serial and now
        }
    }
    registry.NotifyWaiterBegun();

    bool bSignalled = pState->m_evReply.Lock(static_cast<DWORD>(timeOut)) != FALSE;

    // End the wait where pushes and cancels look (map mutex, then the state's mutex), so
    // that from here on nothing reaches this slot for the old serial.
    bool bReplied = false;
    {
        CSingleLock mapLock(&registry.m_mapMutex, TRUE);
        CSingleLock lock(&pState->m_mutex, TRUE);
        pState->m_bWaiting = false;
        if (!bSignalled) {
            // A reply or a cancel may have come between the time-out and the lock.
            bSignalled = pState->m_evReply.Lock(0) != FALSE;
        }
        // A reply and a cancel may both have signalled: neither may carry over.
        pState->m_evReply.ResetEvent();
        bReplied = pState->m_reply.GetSize() >= 1;
        if (!bReplied) {
            registry.Abandon(dwSerial);
        }
    }
    registry.NotifyWaiterEnded();

    if (!bSignalled) {
        SetErrorIfNone(-1);
        return false;
    }
    if (!bReplied) {
        SetErrorIfNone(-2);
    }
    return KXGetThreadBlock().m_nRpcLastError == 0;
}

bool RpcReplyCancelled() {
    CRpcCallState* pState = KXGetThreadBlock().m_pRpcCallState;
    if (pState == nullptr) {
        return true;
    }
    CSingleLock lock(&pState->m_mutex, TRUE);
    return pState->m_reply.GetSize() < 1;
}

bool RpcReplyQueuePop(CZTPacket& packet) {
    CRpcCallState* pState = KXGetThreadBlock().m_pRpcCallState;
    if (pState == nullptr) {
        return false;
    }
    CSingleLock lock(&pState->m_mutex, TRUE);
    pState->m_reply.CopyTo(packet);
    return packet.GetSize() >= 1;
}

bool RpcReplyQueuePush(CZTPacket& packet) {
    DWORD dwSerial = 0;
    if (!ReadReplySerial(packet, dwSerial)) {
        return true;
    }
    CCallRegistry& registry = Registry();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(g_dwHandOverMs.load());
    for (;;) {
        // Read before the walk: a thread that begins to wait after the walk changes it.
        const uint64_t nGeneration = registry.WaiterGeneration();
        {
            CSingleLock mapLock(&registry.m_mapMutex, TRUE);
            POSITION pos = registry.m_map.GetStartPosition();
            while (pos != nullptr) {
                DWORD dwThreadId = 0;
                CRpcCallState* pState = nullptr;
                registry.m_map.GetNextAssoc(pos, dwThreadId, pState);
                CSingleLock lock(&pState->m_mutex, TRUE);
                if (pState->m_bWaiting && pState->m_dwWaitSerial == dwSerial) {
                    packet.CopyTo(pState->m_reply);
                    pState->m_reply.Rewind();
                    pState->m_evReply.SetEvent();
                    return true;
                }
            }
            if (registry.TakeAbandoned(dwSerial)) {
                return true;  // late: its caller has stopped waiting
            }
            if (!registry.IsIssued(dwSerial)) {
                return true;  // no caller drew this serial, or its wait is over
            }
        }
        if (!registry.WaitForWaiter(nGeneration, deadline)) {
            return true;  // nobody waits for this serial
        }
    }
}

bool RpcCancelBlockedCall(unsigned long threadId) {
    CCallRegistry& registry = Registry();
    CSingleLock lock(&registry.m_mapMutex, TRUE);
    CRpcCallState* pState = nullptr;
    if (!registry.m_map.Lookup(static_cast<DWORD>(threadId), pState)) {
        return false;
    }
    return CancelOne(*pState);
}

int RpcCancelAllBlockedCall() {
    CCallRegistry& registry = Registry();
    CSingleLock lock(&registry.m_mapMutex, TRUE);
    int nCancelled = 0;
    POSITION pos = registry.m_map.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwThreadId = 0;
        CRpcCallState* pState = nullptr;
        registry.m_map.GetNextAssoc(pos, dwThreadId, pState);
        nCancelled += CancelOne(*pState) ? 1 : 0;
    }
    registry.CancelIssued();
    return nCancelled;
}
