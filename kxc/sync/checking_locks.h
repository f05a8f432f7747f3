#ifndef KXC_SYNC_CHECKING_LOCKS_H_
#define KXC_SYNC_CHECKING_LOCKS_H_

// Checking locks: a CSingleLock that records, per thread, which sync objects the thread
// has locked (or is about to lock) and puts the whole picture on the clipboard, so that a
// developer who meets a deadlock can paste what every thread holds.
//
// CCheckingSingleLock registers its object in a process-wide registry before it waits for
// it (a thread blocked on an object already lists it) and removes one registration of it
// on Unlock. After every change the registry is written to the clipboard as CF_TEXT:
//
//   <<SynchLock Status>>
//   Synched Objects for thread <id in hex>..
//     <object address>(<class name>)
//
// threads in the registry's map order, each thread's objects in the order they were
// registered; lines end in "\n". Text that would not fit the 65536-byte block is cut and
// stays terminated. Objects of class CSyncRecurseChecker or CAutoMutex exactly (not of
// classes derived from them) are never registered. CheckingLock_SetEnableChecking(false)
// stops registration for the whole process: entries made before stay, and Unlock no longer
// removes them; objects locked while it was off are not known when it is turned on again.
//
// The registry's own lock is taken before the object is waited for and released before
// the wait, so it never takes part in a deadlock of the host's objects. Every registered
// Lock and every Unlock that removes an entry rewrites the whole clipboard: switch checking
// off where that cost matters.
//
// CSyncChecker and CSyncRecurseChecker are sync objects without a kernel object: Lock
// and Unlock() return 1 at once and Unlock(count, previous) returns 0; none of them waits
// or changes anything.
//
// Thread safety: a CCheckingSingleLock, like a CSingleLock, belongs to one thread; the
// registry and the enable switch may be used from any thread. CSyncChecker and
// CSyncRecurseChecker objects may be used from any thread.
//
// Failure: nothing is reported. Lock returns 1; a clipboard that cannot be opened (another
// thread has it open) or a block that cannot be allocated loses that copy of the text.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class KXC_API CCheckingSingleLock : public CSingleLock {
public:
    // Builds the lock over pObject without locking; then, if bInitialLock is not 0, Lock.
    CCheckingSingleLock(CSyncObject* pObject, int bInitialLock);
    // Unlock of this class (it unregisters whether or not the object is held), then the
    // base's own unlock.
    ~CCheckingSingleLock();

    // Registers the object, then locks it waiting WITHOUT LIMIT: the time-out is ignored.
    // Returns 1.
    int Lock(unsigned long dwTimeOut);
    // Removes the first registration of the object by the calling thread (if any), then
    // unlocks it.
    void Unlock();
    // Whether the base lock is held.
    int IsLocked();

private:
    CSyncObject* m_pSyncObject;
};

KXC_API bool CheckingLock_GetEnableChecking();
KXC_API void CheckingLock_SetEnableChecking(bool bEnable);

class KXC_API CSyncChecker : public CSyncObject {
    DECLARE_DYNAMIC(CSyncChecker)
public:
    CSyncChecker();
    ~CSyncChecker() noexcept(false) override;

    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    BOOL Unlock() override;
};

class KXC_API CSyncRecurseChecker : public CSyncObject {
    DECLARE_DYNAMIC(CSyncRecurseChecker)
public:
    CSyncRecurseChecker();
    ~CSyncRecurseChecker() noexcept(false) override;

    BOOL Lock(DWORD dwTimeout = INFINITE) override;
    BOOL Unlock(LONG lCount, LONG* lpPrevCount = nullptr) override;
    BOOL Unlock() override;

    // The message for a sync taken by another thread, naming that thread (code page 949).
    static CString MakeErrText(unsigned long dwThreadId);

    // Part of the interface for hosts; nothing in the library reads it. Initially true.
    static bool bEnableCheck;
};

#endif  // KXC_SYNC_CHECKING_LOCKS_H_
