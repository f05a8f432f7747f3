#ifndef KXC_SYNC_AUTO_MUTEX_H_
#define KXC_SYNC_AUTO_MUTEX_H_

// CAutoMutex: a recursive mutex that can publish its holders to the lock-status area.
// CMimicAutoMutex: a plain mutex with the same construction interface.
//
// CAutoMutex keeps, per thread, how often that thread has taken it (its recursion
// depth); a thread waiting in Lock is listed with a depth of 1 already. When the
// process-wide switch bReportStatus is on, construction, Lock, Unlock and destruction
// write this list into the status area that all processes of the user share
// (auto_mutex_report.h), where an outside viewer such as kxstatus can see which threads
// hold or wait for which mutex. The area is attached by the first write of the process.
// A Lock by a thread that already holds the mutex writes nothing, so the depths in the
// area lag behind repeated Locks until the next Unlock brings them up to date.
//
// The area has room for 30 mutexes and for 30 threads per mutex; further mutexes are
// left unreported and further threads unlisted. Switching bReportStatus on or off while
// mutexes exist is allowed: writes start or stop, and an entry written earlier stays until
// its object is destroyed with the switch on.
//
// A host swaps CAutoMutex for CMimicAutoMutex (or back) by changing one type name:
// CMimicAutoMutex ignores its name and is an unnamed, unowned CMutex, nothing more.
//
// Thread safety: any thread may call any member of either class. Per CAutoMutex, an
// inner mutex (m_mutexMap) serialises changes of the thread list, status writes and
// dumps; the lock proper is waited for only after it has been let go.
//
// Blocking: Lock waits without limit whatever time-out it is given. A status write waits
// at most a short, fixed time for the area's mutex, which another process may hold; when
// it cannot have it, that write is skipped.
//
// Ownership: the name is kept as the caller's pointer, not copied; the text must outlive
// the object.
//
// Destruction: destroying a CAutoMutex that a thread still holds or waits for throws a
// CKXException (catch by pointer, release with Delete) and leaves its entry in the area.
// Destroy it only after every thread is done with it.

#include <atomic>

#include "kxc/platform/dump_context.h"
#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"
#include "kxc/sync/auto_mutex_report.h"

class KXC_API CAutoMutex : public CSyncObject {
    DECLARE_DYNAMIC(CAutoMutex)

public:
    // Stores lpszName (an empty text for null) and, when bReportStatus is on, writes an
    // entry without threads into the area.
    explicit CAutoMutex(const char* lpszName = nullptr);
    // Throws CKXException ("still held") when a thread holds or waits for the mutex;
    // otherwise removes the entry from the area when bReportStatus is on.
    ~CAutoMutex() noexcept(false) override;
    CAutoMutex(const CAutoMutex&) = delete;
    CAutoMutex& operator=(const CAutoMutex&) = delete;

    // Takes the mutex for the calling thread, waiting without limit (dwTimeout is
    // ignored). Returns TRUE.
    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    // Does nothing; returns FALSE.
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    // Gives back one level of the calling thread's hold. A thread that holds nothing is
    // ignored (and nothing is written). Returns TRUE.
    BOOL Unlock() override;

    // The stored name pointer (never null).
    const char* GetName() const { return m_pszName; }

    // Writes this mutex's entry (handle, name, threads) into the area, attaching to the
    // area first if needed. Returns false when the inner mutex has no handle, the area
    // cannot be had or its mutex not taken in time, or the area is full and has no entry
    // for this mutex; true otherwise.
    bool NotifyToStatus();
    // Removes this mutex's entry from the area, moving later entries down by one.
    void NotifyToStatusRemoved();
    // Writes the thread list as text to dc:
    //   "Locked Threads of mutex(HANDLE=<hex handle>,name='<name>')\n", then either
    //   "(<hex thread id>,<depth>) " per thread followed by "\n", or, for none, the
    //   Korean word for "none" (code page 949) and "\n".
    void DumpStatus(CDumpContext& dc);

    // Process-wide switch for status writes; off at start.
    static std::atomic<bool> bReportStatus;

private:
    CMutex m_mutex;     // the lock proper
    CMutex m_mutexMap;  // guards m_mapLockCount and this object's status writes
    // Guarded by m_mutexMap: thread id -> recursion depth, for holders and waiters.
    CMap<DWORD, DWORD, int, int> m_mapLockCount;
    const char* m_pszName;
};

class KXC_API CMimicAutoMutex : public CMutex {
public:
    // An unowned, unnamed mutex; lpszName is ignored.
    explicit CMimicAutoMutex(const char* lpszName = nullptr);
    ~CMimicAutoMutex() noexcept(false) override;
};

#endif  // KXC_SYNC_AUTO_MUTEX_H_
