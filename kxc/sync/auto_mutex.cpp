/*
 * Implements CAutoMutex as two kernel mutexes: m_mutex is the lock that threads actually wait on,
 * and m_mutexMap guards the per-thread depth map and each status write. Lock and Unlock change the
 * map under m_mutexMap, and only the first Lock and the last Unlock of a thread touch m_mutex.
 * Status writes find or append this mutex's entry by its handle value, then rewrite the entry's
 * thread list from the map. CMimicAutoMutex only forwards to CMutex.
 */
#include "kxc/sync/auto_mutex.h"

#include <cstdio>
#include <cstring>

#include "kxc/frame/kx_exception.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/thread.h"
#include "kxc/sync/internal/status_area.h"

IMPLEMENT_DYNAMIC(CAutoMutex, CSyncObject)

std::atomic<bool> CAutoMutex::bReportStatus{false};

namespace {

// "없음" (none), code page 949.
constexpr char kNoThreads[] = "\xbe\xf8\xc0\xbd";
// "경고. 이걸 아직 걸고 있는 스레드가 존재한다." (warning: a thread that still holds
// this exists), code page 949.
constexpr char kStillHeld[] =
    "\xb0\xe6\xb0\xed. \xc0\xcc\xb0\xc9 \xbe\xc6\xc1\xf7 \xb0\xc9\xb0\xed \xc0\xd6\xb4\xc2 "
    "\xbd\xba\xb7\xb9\xb5\xe5\xb0\xa1 \xc1\xb8\xc0\xe7\xc7\xd1\xb4\xd9.\n";

// Index of the entry with handle dwHandle among the first nCount entries, or -1.
int FindEntry(const AUTOMUTEX_REPORT& area, int nCount, DWORD dwHandle) {
    for (int i = 0; i < nCount; ++i) {
        if (area.aEntries[i].hMutex == dwHandle) {
            return i;
        }
    }
    return -1;
}

}  // namespace

CAutoMutex::CAutoMutex(const char* lpszName)
    : CSyncObject(nullptr),
      m_mutex(FALSE, nullptr),
      m_mutexMap(FALSE, nullptr),
      m_mapLockCount(10),
      m_pszName(lpszName != nullptr ? lpszName : "") {
    m_mapLockCount.InitHashTable(47);
    if (bReportStatus) {
        NotifyToStatus();
    }
}

CAutoMutex::~CAutoMutex() noexcept(false) {
    CSingleLock guard(&m_mutexMap, TRUE);
    if (!m_mapLockCount.IsEmpty()) {
        // The guard releases m_mutexMap while this exception unwinds, and NotifyToStatusRemoved is
        // skipped.
        KXThrowException("%s", kStillHeld);
    }
    if (bReportStatus) {
        NotifyToStatusRemoved();
    }
}

BOOL CAutoMutex::Lock(DWORD /*dwTimeout*/) {
    const DWORD dwThread = GetCurrentThreadId();
    {
        CSingleLock guard(&m_mutexMap, TRUE);
        int nDepth = 0;
        // A repeated Lock by the same thread only raises its depth, for example from 2 to 3, and
        // returns without waiting.
        if (m_mapLockCount.Lookup(dwThread, nDepth)) {
            m_mapLockCount.SetAt(dwThread, nDepth + 1);
            return TRUE;
        }
        // Listed before it waits, so a viewer sees who is stuck on this mutex.
        m_mapLockCount.SetAt(dwThread, 1);
        if (bReportStatus) {
            NotifyToStatus();
        }
    }
    // The wait happens after m_mutexMap is released, so the holder's Unlock can still take the map
    // mutex and free m_mutex; waiting inside the guard would deadlock.
    m_mutex.Lock(INFINITE);
    return TRUE;
}

BOOL CAutoMutex::Unlock(LONG /*lCount*/, LONG* /*lpPrevCount*/) { return FALSE; }

BOOL CAutoMutex::Unlock() {
    const DWORD dwThread = GetCurrentThreadId();
    CSingleLock guard(&m_mutexMap, TRUE);
    int nDepth = 0;
    // A thread absent from the map never touches m_mutex, so an extra Unlock cannot release
    // another thread's hold.
    if (!m_mapLockCount.Lookup(dwThread, nDepth)) {
        return TRUE;
    }
    // A depth of 2 becomes 1; the Unlock at depth 1 removes the thread and releases m_mutex.
    if (nDepth > 1) {
        m_mapLockCount.SetAt(dwThread, nDepth - 1);
    } else {
        m_mapLockCount.RemoveKey(dwThread);
        m_mutex.Unlock();
    }
    if (bReportStatus) {
        NotifyToStatus();
    }
    return TRUE;
}

bool CAutoMutex::NotifyToStatus() {
    if (m_mutex.m_hObject == nullptr) {
        return false;
    }
    AUTOMUTEX_REPORT* pArea = StatusAreaAttach();
    if (pArea == nullptr) {
        return false;
    }
    // Recursive: Lock and Unlock call in holding it already.
    CSingleLock guard(&m_mutexMap, TRUE);
    StatusAreaLock areaLock;
    if (!areaLock.IsLocked()) {
        return false;
    }
    const DWORD dwHandle = HandleValue(m_mutex.m_hObject);
    // Another process may have written any count, so it is clamped before it is used as an index.
    const int nCount = AutoMutexClampCount(pArea->nCount, AUTOMUTEX_MAX_ENTRIES);
    int nIndex = FindEntry(*pArea, nCount, dwHandle);
    if (nIndex < 0) {
        // With 30 entries and none for this handle, nothing is written.
        if (nCount >= AUTOMUTEX_MAX_ENTRIES) {
            return false;
        }
        nIndex = nCount;
        // A new entry goes right after the last valid one, which keeps the valid entries first.
        pArea->nCount = nCount + 1;
    }
    AUTOMUTEX_ENTRY& entry = pArea->aEntries[nIndex];
    entry.hMutex = dwHandle;
    strncpy(entry.szName, m_pszName, sizeof(entry.szName));
    int nThreads = 0;
    POSITION pos = m_mapLockCount.GetStartPosition();
    // Only the first 30 threads the map yields are listed.
    while (pos != nullptr && nThreads < AUTOMUTEX_MAX_THREADS) {
        DWORD dwThread = 0;
        int nDepth = 0;
        m_mapLockCount.GetNextAssoc(pos, dwThread, nDepth);
        entry.aThreads[nThreads].dwThreadId = dwThread;
        entry.aThreads[nThreads].nLockCount = nDepth;
        ++nThreads;
    }
    entry.nThreads = nThreads;
    return true;
}

void CAutoMutex::NotifyToStatusRemoved() {
    AUTOMUTEX_REPORT* pArea = StatusAreaFind();
    if (pArea == nullptr) {
        return;
    }
    StatusAreaLock areaLock;
    if (!areaLock.IsLocked()) {
        return;
    }
    const int nCount = AutoMutexClampCount(pArea->nCount, AUTOMUTEX_MAX_ENTRIES);
    const int nIndex = FindEntry(*pArea, nCount, HandleValue(m_mutex.m_hObject));
    if (nIndex < 0) {
        return;
    }
    // Example: with nCount 5 and nIndex 2, entries 3 and 4 (2 × 288 bytes) move down one place;
    // removing the last entry needs no move.
    if (nIndex != nCount - 1) {
        memmove(&pArea->aEntries[nIndex], &pArea->aEntries[nIndex + 1],
                static_cast<size_t>(nCount - nIndex - 1) * sizeof(AUTOMUTEX_ENTRY));
    }
    pArea->nCount = nCount - 1;
}

void CAutoMutex::DumpStatus(CDumpContext& dc) {
    CSingleLock guard(&m_mutexMap, TRUE);
    char text[64];
    snprintf(text, sizeof(text), "Locked Threads of mutex(HANDLE=%x,name='",
             static_cast<unsigned>(HandleValue(m_mutex.m_hObject)));
    // The name goes straight to dc rather than into text, so a long name is never cut by the
    // 64-byte buffer.
    dc << text << m_pszName << "')\n";
    if (m_mapLockCount.IsEmpty()) {
        dc << kNoThreads << "\n";
        return;
    }
    POSITION pos = m_mapLockCount.GetStartPosition();
    while (pos != nullptr) {
        DWORD dwThread = 0;
        int nDepth = 0;
        m_mapLockCount.GetNextAssoc(pos, dwThread, nDepth);
        snprintf(text, sizeof(text), "(%x,%d) ", static_cast<unsigned>(dwThread), nDepth);
        dc << text;
    }
    dc << "\n";
}

CMimicAutoMutex::CMimicAutoMutex(const char* /*lpszName*/) : CMutex(FALSE, nullptr) {}

CMimicAutoMutex::~CMimicAutoMutex() noexcept(false) {}
