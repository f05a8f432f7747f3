/*
 * Pass reads the receiver's queue count against the limit under m_mutex and then drops the
 * message, waits on m_cvRoom or distributes it. SetLimit, Taken, Stop and the call-layer callback
 * OnCallWaiting all wake waiters on m_cvRoom. m_nHeldBack counts the Passes that are waiting, so
 * Taken notifies only when one is waiting, and m_cvProbe lets WaitUntilHeldBack see a wait begin.
 */
#include "kxc/client/dispatch_gate.h"

#include <algorithm>
#include <chrono>

#include "kxc/rpc/internal/call_watch.h"

CDispatchGate::CDispatchGate(CDistributor& distributor, CDistReceiver& receiver)
    : m_distributor(distributor), m_receiver(receiver) {
    // The callback matters because a thread that begins waiting for a reply raises the stream's
    // allowance to twice the limit, which can free a waiting Pass.
    RpcWatchCalls(&CDispatchGate::OnCallWaiting, this);
}

CDispatchGate::~CDispatchGate() { RpcUnwatchCalls(&CDispatchGate::OnCallWaiting, this); }

void CDispatchGate::OnCallWaiting(void* pContext) {
    auto* pGate = static_cast<CDispatchGate*>(pContext);
    // Taking the lock before notifying stops a Pass that has just found no room from missing this
    // wakeup before it starts waiting.
    std::lock_guard<std::mutex> lock(pGate->m_mutex);
    pGate->m_cvRoom.notify_all();
}

void CDispatchGate::SetLimit(int nMessages) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A limit of 0 or a negative one becomes 1. A higher limit may make room at once, hence the
    // notify.
    m_nLimit = std::max(nMessages, 1);
    m_cvRoom.notify_all();
}

int CDispatchGate::GetLimit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLimit;
}

bool CDispatchGate::HasRoom(bool bWait) {
    const int nQueued = m_receiver.GetReceivedAmount();
    if (nQueued < m_nLimit) {
        return true;
    }
    // While a reply is awaited, the stream may read on past a full queue to reach it.
    return bWait && RpcWaitingCallCount() > 0 && nQueued < 2 * m_nLimit;
}

bool CDispatchGate::Pass(unsigned char* pData, int nSize, unsigned long dwFlags, bool bWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!bWait) {
        if (m_bStopped || !HasRoom(false)) {
            m_dwDropped.fetch_add(1);
            return false;
        }
    } else if (!HasRoom(true)) {
        ++m_nHeldBack;
        m_cvProbe.notify_all();
        // The predicate is checked again under the lock after every wakeup, so spurious wakeups
        // are harmless.
        m_cvRoom.wait(lock, [&] { return m_bStopped || HasRoom(true); });
        --m_nHeldBack;
    }
    // This is reached when the wait ended because of Stop, or when a stream Pass arrives after
    // Stop.
    if (m_bStopped) {
        return false;
    }
    // Under the gate's lock, so that no other Pass fills the room just found.
    m_distributor.Distribute(pData, nSize, dwFlags);
    return true;
}

void CDispatchGate::Taken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_nHeldBack > 0) {
        m_cvRoom.notify_all();
    }
}

void CDispatchGate::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = true;
    m_cvRoom.notify_all();
}

void CDispatchGate::Restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStopped = false;
}

bool CDispatchGate::WaitUntilHeldBack(int nQueued, DWORD dwTimeOutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvProbe.wait_for(lock, std::chrono::milliseconds(dwTimeOutMs), [&] {
        return m_nHeldBack > 0 && m_receiver.GetReceivedAmount() >= nQueued;
    });
}
