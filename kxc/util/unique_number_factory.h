#ifndef KXC_UTIL_UNIQUE_NUMBER_FACTORY_H_
#define KXC_UTIL_UNIQUE_NUMBER_FACTORY_H_

// CUniqueNumberFactory hands out integers that are unique among the numbers currently in
// use, and takes them back when they are released.
//
// Numbers come from the range set by Initialize(min, max, start): m_nMin up to but not
// including m_nMax. When the range is empty (m_nMax <= m_nMin) the one number m_nMin is
// handed out, so a new factory (range 0..0) hands out 0 once. The search starts at the
// cursor m_nNext and rises; when the cursor reaches m_nMax it wraps to m_nMin, and numbers
// still in use are skipped. After a hand-out the cursor stays one past the number given,
// so a released number is reused only when the cursor comes round to it again. A start
// below m_nMin hands out the numbers from start up before the first wrap.
//
// Exhaustion: CreateNew walks at most once round the range after the wrap; when every
// number there is in use it throws the library exception with the message "번호가 꽉찼음"
// (the numbers are full) and leaves the factory unchanged. It never loops.
//
// Thread safety: every call takes the factory's own lock for its whole duration, so one
// factory may be shared by threads.
//
// Cost: each candidate is looked up by a linear walk of the numbers in use, so CreateNew
// is quadratic in that count at worst; the factory is meant for modest counts.

#include "kxc/platform/export.h"
#include "kxc/platform/list.h"
#include "kxc/sync/auto_mutex.h"

class KXC_API CUniqueNumberFactory {
public:
    CUniqueNumberFactory();
    CUniqueNumberFactory(const CUniqueNumberFactory&) = delete;
    CUniqueNumberFactory& operator=(const CUniqueNumberFactory&) = delete;
    virtual ~CUniqueNumberFactory();

    // Sets the range and the cursor. Numbers in use stay in use, even outside the range.
    void Initialize(int min, int max, int start);

    // Hands out a number that is not in use.
    // Throws: CKXException* "번호가 꽉찼음" (caller calls Delete) when the range is
    // exhausted; the factory is then unchanged.
    long CreateNew();

    // Takes `number` back. Returns false, changing nothing, when it is not in use.
    bool ReleaseNumber(int number);

    // Guards every member below.
    CMimicAutoMutex m_mutex;
    // The numbers in use, in the order they were handed out.
    CList<int, int> m_listUsed;
    int m_nMax = 0;
    int m_nMin = 0;
    int m_nNext = 0;
};

#endif  // KXC_UTIL_UNIQUE_NUMBER_FACTORY_H_
