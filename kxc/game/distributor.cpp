#include "kxc/game/distributor.h"

#include "kxc/game/dist_receiver.h"
#include "kxc/platform/sync_objects.h"

CDistributor::CDistributor() : m_listReceivers(10) {}

// Waits for a Distribute that may still run on another thread before the list goes.
CDistributor::~CDistributor() noexcept(false) { CSingleLock lock(&m_mutex, TRUE); }

void CDistributor::Distribute(unsigned char* pData, int nSize, unsigned long dwParam) {
    // Every copy holds at most k_cbMaxBlock bytes; a larger block would overrun it.
    if (nSize < 0 || nSize > k_cbMaxBlock) {
        return;
    }
    CSingleLock lock(&m_mutex, TRUE);
    for (POSITION pos = m_listReceivers.GetHeadPosition(); pos != nullptr;) {
        auto* pReceiver = static_cast<CDistReceiver*>(m_listReceivers.GetNext(pos));
        if (pReceiver->Filter(pData, nSize, dwParam)) {
            pReceiver->AddNew(pData, nSize, dwParam);
        }
    }
}

void CDistributor::Attach(CDistReceiver* pReceiver) {
    CSingleLock lock(&m_mutex, TRUE);
    m_listReceivers.AddTail(pReceiver);
}

void CDistributor::Detach(CDistReceiver* pReceiver) {
    CSingleLock lock(&m_mutex, TRUE);
    POSITION pos = m_listReceivers.Find(pReceiver);
    if (pos != nullptr) {
        m_listReceivers.RemoveAt(pos);
    }
}
