#ifndef KXC_PLATFORM_SYNC_OBJECTS_H_
#define KXC_PLATFORM_SYNC_OBJECTS_H_

// Synchronization objects as classes, and the scoped locks over them.
//
// CSyncObject is the base of every lock class: virtual Lock(time-out), Unlock(count,
// previous) and Unlock(), in that slot order after the CObject slots, and a kernel handle
// m_hObject (null for objects without one). CMutex and CEvent own a kernel object
// (kernel_object.h) and close its handle when destroyed; CCriticalSection has no handle.
// Only objects with a handle can be waited for by CMultiLock.
//
// Lock returns TRUE when the object was taken, including a mutex taken over from a thread
// that ended while owning it (abandoned), and FALSE on time-out or when the object has no
// open handle.
//
// Thread safety: one object may be locked and unlocked from any number of threads at once.
// Assigning m_hObject while other threads use the object is a caller error. CSingleLock and
// CMultiLock belong to the thread that made them.

#include <vector>

#include "kxc/platform/critical_section.h"
#include "kxc/platform/export.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"

class KXKernelObject;

class KXC_API CSyncObject : public CObject {
    DECLARE_DYNAMIC(CSyncObject)

public:
    // name is not kept; the derived class uses it to create its object.
    explicit CSyncObject(LPCSTR name);
    // Closes m_hObject if it is not null.
    ~CSyncObject() override;

    // Waits for the object behind m_hObject (WaitForSingleObject) at most timeout ms.
    virtual BOOL Lock(DWORD timeout = INFINITE);
    // Default: does nothing and returns TRUE.
    virtual BOOL Unlock(LONG count, LONG* previous = nullptr);
    virtual BOOL Unlock() = 0;

    operator HANDLE() const { return m_hObject; }

    HANDLE m_hObject;

protected:
    // Makes h (just created, or null) this object's handle. The object behind it is kept at
    // hand, so Lock and Unlock on it skip the handle table while m_hObject is still h.
    void SetOwnHandle(HANDLE h);
    // The object behind m_hObject when it is still the handle given to SetOwnHandle; null
    // when m_hObject has been replaced (use the handle then).
    KXKernelObject* OwnObject() const;

private:
    friend class CMultiLock;  // waits for OwnObject() directly

    CSyncObject(const CSyncObject&) = delete;
    CSyncObject& operator=(const CSyncObject&) = delete;

    HANDLE m_hOwn = nullptr;
    KXKernelObject* m_pOwn = nullptr;  // one reference, released by the destructor
};

// A recursive mutex owned by a thread (see kernel_object.h). With a name, the mutex of that
// name is opened or created. If creation fails, m_hObject is null and Lock returns FALSE.
class KXC_API CMutex : public CSyncObject {
    DECLARE_DYNAMIC(CMutex)

public:
    explicit CMutex(BOOL initiallyOwn = FALSE, LPCSTR name = nullptr, void* sa = nullptr);

    using CSyncObject::Unlock;
    // Gives up one level of ownership; FALSE when the calling thread does not own it.
    BOOL Unlock() override;
};

// An event: auto-reset (one waiter passes per SetEvent) unless manualReset. Events take no
// name; given one, m_hObject is null and every call returns FALSE.
class KXC_API CEvent : public CSyncObject {
    DECLARE_DYNAMIC(CEvent)

public:
    explicit CEvent(BOOL initiallySet = FALSE, BOOL manualReset = FALSE, LPCSTR name = nullptr,
                    void* sa = nullptr);

    BOOL SetEvent();
    BOOL ResetEvent();

    using CSyncObject::Unlock;
    // An event is not held: does nothing and returns TRUE.
    BOOL Unlock() override;
};

// A recursive lock of one process without a handle (m_hObject stays null), built on
// CRITICAL_SECTION. Lock honours its time-out.
class KXC_API CCriticalSection : public CSyncObject {
    DECLARE_DYNAMIC(CCriticalSection)

public:
    CCriticalSection();
    ~CCriticalSection() override;

    operator CRITICAL_SECTION*() { return &m_sect; }

    BOOL Lock(DWORD timeout = INFINITE) override;
    using CSyncObject::Unlock;
    // Leaves once; does nothing when the calling thread does not hold it.
    BOOL Unlock() override;

    CRITICAL_SECTION m_sect;
};

// Holds one sync object for a scope: Lock takes it, Unlock and the destructor let go of it
// if this lock took it.
class KXC_API CSingleLock {
public:
    // REQUIRES: object is not null and outlives this lock.
    explicit CSingleLock(CSyncObject* object, BOOL initialLock = FALSE);
    ~CSingleLock();

    // Takes the object (CSyncObject::Lock). TRUE when it is held; an already held lock
    // returns TRUE at once.
    BOOL Lock(DWORD timeout = INFINITE);
    // Lets go of the object if this lock holds it. TRUE when it is not held afterwards.
    BOOL Unlock();
    BOOL Unlock(LONG count, LONG* previous = nullptr);
    BOOL IsLocked() { return m_bAcquired; }

protected:
    CSyncObject* m_pObject;
    HANDLE m_hObject;
    BOOL m_bAcquired;

private:
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
};

// Waits for any one or for all of a set of sync objects with handles, and holds what it
// took until Unlock or destruction.
//
// Lock(timeout, waitForAll, wakeMask): waitForAll takes every object at once or none; wait
// for any takes the first signalled object in array order. Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i (a mutex taken over from an ended owner; for wait-for-all the first
// such mutex, with all objects taken), WAIT_TIMEOUT, or WAIT_FAILED (an object without an
// open handle, more than KX_MAXIMUM_WAIT_OBJECTS objects, or one object twice in a wait
// for all). wakeMask is ignored: there are no
// message queues to wake on.
//
// The objects' handles are read at each Lock, so an object whose m_hObject was replaced is
// waited for through its current handle.
//
// Unlock (and the destructor) lets go of exactly the objects that this lock took, each
// once through its virtual Unlock().
class KXC_API CMultiLock {
public:
    // REQUIRES: the objects are not null and outlive this lock. Copies the array.
    CMultiLock(CSyncObject* objects[], DWORD count, BOOL initialLock = FALSE);
    ~CMultiLock();

    DWORD Lock(DWORD timeout = INFINITE, BOOL waitForAll = TRUE, DWORD wakeMask = 0);
    BOOL Unlock();
    BOOL Unlock(LONG count, LONG* previous = nullptr);
    BOOL IsLocked(DWORD index);

protected:
    std::vector<CSyncObject*> m_ppObjectArray;
    std::vector<BOOL> m_bLockedArray;
    DWORD m_dwCount;

private:
    CMultiLock(const CMultiLock&) = delete;
    CMultiLock& operator=(const CMultiLock&) = delete;
};

#endif  // KXC_PLATFORM_SYNC_OBJECTS_H_
