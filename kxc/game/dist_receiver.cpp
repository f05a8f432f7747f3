#include "kxc/game/dist_receiver.h"

#include <algorithm>
#include <cstring>

#include "kxc/game/distributor.h"

CDistReceiver::CDistReceiver(CDistributor* pDistributor)
    : m_pDistributor(nullptr),
      m_evReceived(FALSE, TRUE),
      m_evCancel(FALSE, FALSE),
      m_pfnFilter(nullptr) {
    SetDistributor(pDistributor);
}

CDistReceiver::~CDistReceiver() noexcept(false) { SetDistributor(nullptr); }

// The receiver's queue guard is not held here: Distribute takes the distributor's lock
// before a receiver's queue guard, so holding the queue guard while waiting for a
// distributor could deadlock. m_pDistributor is guarded by m_mutexLink alone.
CDistributor* CDistReceiver::SetDistributor(CDistributor* pDistributor) {
    CSingleLock link(&m_mutexLink, TRUE);
    CDistributor* pOld = m_pDistributor;
    if (pDistributor == pOld) {
        return pDistributor;
    }
    if (pOld != nullptr) {
        pOld->Detach(this);
        m_pDistributor = nullptr;
    }
    if (pDistributor != nullptr) {
        pDistributor->Attach(this);
        m_pDistributor = pDistributor;
    }
    m_evCancel.ResetEvent();
    return pOld;
}

bool CDistReceiver::Filter(unsigned char* pData, int nSize, unsigned long dwParam) {
    return m_pfnFilter == nullptr || m_pfnFilter(pData, nSize, dwParam);
}

bool CDistReceiver::AddNew(unsigned char* pData, int nSize, unsigned long dwParam) {
    CSingleLock lock(&m_mutex, TRUE);
    DISTRIBUTED_DATA& copy = m_queue.emplace_back();
    if (nSize > 0) {
        std::memcpy(copy.abData, pData, static_cast<size_t>(nSize));
    }
    copy.nSize = nSize;
    copy.dwParam = static_cast<DWORD>(dwParam);
    // Set while the guard is held, so that the event and the queue never disagree: a
    // Receive that empties the queue resets the event under the same guard.
    m_evReceived.SetEvent();
    return true;
}

int CDistReceiver::Receive(unsigned char* pBuffer, int nBufferSize, unsigned long& dwParam,
                           unsigned long dwTimeOut) {
    // m_evReceived first: when both are set, the data wins.
    CSyncObject* events[2] = {&m_evReceived, &m_evCancel};
    CMultiLock wait(events, 2);
    if (wait.Lock(static_cast<DWORD>(dwTimeOut), FALSE) != WAIT_OBJECT_0) {
        return 0;
    }
    CSingleLock lock(&m_mutex, TRUE);
    if (m_queue.empty()) {
        return 0;
    }
    const DISTRIBUTED_DATA& oldest = m_queue.front();
    const int nCopied = std::min(oldest.nSize, std::max(nBufferSize, 0));
    if (nCopied > 0) {
        std::memcpy(pBuffer, oldest.abData, static_cast<size_t>(nCopied));
    }
    dwParam = oldest.dwParam;
    m_queue.pop_front();
    if (m_queue.empty()) {
        m_evReceived.ResetEvent();
    }
    return nCopied;
}

int CDistReceiver::GetReceivedAmount() {
    CSingleLock lock(&m_mutex, TRUE);
    return static_cast<int>(m_queue.size());
}

void CDistReceiver::CancelReceive() { m_evCancel.SetEvent(); }
