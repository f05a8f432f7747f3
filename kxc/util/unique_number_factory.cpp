#include "kxc/util/unique_number_factory.h"

#include <climits>

#include "kxc/frame/kx_exception.h"

CUniqueNumberFactory::CUniqueNumberFactory() : m_listUsed(10) {}

CUniqueNumberFactory::~CUniqueNumberFactory() = default;

void CUniqueNumberFactory::Initialize(int min, int max, int start) {
    CSingleLock lock(&m_mutex, TRUE);
    m_nMin = min;
    m_nMax = max;
    m_nNext = start;
}

long CUniqueNumberFactory::CreateNew() {
    CSingleLock lock(&m_mutex, TRUE);
    // The candidate is kept wider than int: with an empty range at INT_MAX the step past
    // m_nMin must not overflow.
    bool bWrapped = m_nNext >= m_nMax;
    long long nCandidate = bWrapped ? m_nMin : m_nNext;
    // Every candidate tested lies in int: it is m_nMin, the cursor, or below m_nMax.
    while (m_listUsed.Find(static_cast<int>(nCandidate)) != nullptr) {
        ++nCandidate;
        if (nCandidate >= m_nMax) {
            // A second wrap means the whole range was searched: m_nMax itself is never
            // handed out, so the capacity is what lies below it and nothing is left.
            if (bWrapped) {
                // "번호가 꽉찼음" (the numbers are full)
                KXThrowException("%s", "\xb9\xf8\xc8\xa3\xb0\xa1\x20\xb2\xcb\xc3\xa1\xc0\xbd");
            }
            bWrapped = true;
            nCandidate = m_nMin;
        }
    }
    const int nNumber = static_cast<int>(nCandidate);
    m_listUsed.AddTail(nNumber);
    // At INT_MAX the cursor stays put: it is at or past m_nMax and wraps next time.
    m_nNext = nNumber == INT_MAX ? INT_MAX : nNumber + 1;
    return nNumber;
}

bool CUniqueNumberFactory::ReleaseNumber(int number) {
    CSingleLock lock(&m_mutex, TRUE);
    const POSITION pos = m_listUsed.Find(number);
    if (pos == nullptr) {
        return false;
    }
    m_listUsed.RemoveAt(pos);
    return true;
}
