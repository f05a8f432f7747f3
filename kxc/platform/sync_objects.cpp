/*
 * Implements the lock classes over kernel objects. CMutex and CEvent create their object and
 * record it with SetOwnHandle, so Lock, Unlock, SetEvent and ResetEvent go straight to the cached
 * KXKernelObject while m_hObject still equals that handle, and fall back to the handle calls once
 * it has been replaced. CCriticalSection has no handle and wraps a CRITICAL_SECTION instead.
 * CSingleLock and CMultiLock record which objects they took and later let go of only those, each
 * through its virtual Unlock.
 */
#include "kxc/platform/sync_objects.h"

#include <memory>

#include "kxc/platform/internal/critical_section_timed.h"
#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/last_error.h"

IMPLEMENT_DYNAMIC(CSyncObject, CObject)
IMPLEMENT_DYNAMIC(CMutex, CSyncObject)
IMPLEMENT_DYNAMIC(CEvent, CSyncObject)
IMPLEMENT_DYNAMIC(CCriticalSection, CSyncObject)

CSyncObject::CSyncObject(LPCSTR) : m_hObject(nullptr) {}

// The handle and the cached object are let go of separately: closing m_hObject does not drop the
// reference SetOwnHandle took.
CSyncObject::~CSyncObject() {
    if (m_hObject != nullptr) {
        CloseHandle(m_hObject);
    }
    if (m_pOwn != nullptr) {
        m_pOwn->Release();
    }
}

void CSyncObject::SetOwnHandle(HANDLE h) {
    m_hObject = h;
    m_hOwn = h;
    // The lookup runs only for a non-null handle, so a failed creation leaves both m_hObject and
    // m_pOwn null.
    m_pOwn = h != nullptr ? KXLookupKernelObject(h) : nullptr;
}

// Comparing with m_hOwn detects a caller who assigned m_hObject: the cached object then no longer
// matches and every caller uses the current handle instead.
KXKernelObject* CSyncObject::OwnObject() const { return m_hObject == m_hOwn ? m_pOwn : nullptr; }

BOOL CSyncObject::Lock(DWORD timeout) {
    KXKernelObject* object = OwnObject();
    DWORD result = object != nullptr ? KXWaitForObjects(&object, 1, false, timeout)
                                     : WaitForSingleObject(m_hObject, timeout);
    // An abandoned mutex counts as taken, because the waiting thread now owns it.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? TRUE : FALSE;
}

// Both arguments are ignored by this default.
BOOL CSyncObject::Unlock(LONG, LONG*) { return TRUE; }

CMutex::CMutex(BOOL initiallyOwn, LPCSTR name, void* sa) : CSyncObject(name) {
    SetOwnHandle(CreateMutexA(sa, initiallyOwn, name));
}

BOOL CMutex::Unlock() {
    KXKernelObject* object = OwnObject();
    if (object == nullptr) {
        return ReleaseMutex(m_hObject);
    }
    return object->ReleaseMutex() ? TRUE : FALSE;
}

CEvent::CEvent(BOOL initiallySet, BOOL manualReset, LPCSTR name, void* sa) : CSyncObject(name) {
    SetOwnHandle(CreateEventA(sa, manualReset, initiallySet, name));
}

BOOL CEvent::SetEvent() {
    KXKernelObject* object = OwnObject();
    if (object == nullptr) {
        return ::SetEvent(m_hObject);
    }
    object->Set();
    return TRUE;
}

BOOL CEvent::ResetEvent() {
    KXKernelObject* object = OwnObject();
    if (object == nullptr) {
        return ::ResetEvent(m_hObject);
    }
    object->Reset();
    return TRUE;
}

BOOL CEvent::Unlock() { return TRUE; }

// The base is given no name and no handle, so m_hObject stays null; Lock is overridden and never
// waits on a handle.
CCriticalSection::CCriticalSection() : CSyncObject(nullptr) { InitializeCriticalSection(&m_sect); }

CCriticalSection::~CCriticalSection() { DeleteCriticalSection(&m_sect); }

BOOL CCriticalSection::Lock(DWORD timeout) {
    if (timeout == INFINITE) {
        EnterCriticalSection(&m_sect);
        return TRUE;
    }
    // Every finite time-out, including 0, goes through the timed enter; only INFINITE blocks
    // unconditionally.
    return KXEnterCriticalSectionTimed(&m_sect, timeout) ? TRUE : FALSE;
}

BOOL CCriticalSection::Unlock() {
    LeaveCriticalSection(&m_sect);
    return TRUE;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL initialLock)
    : m_pObject(object), m_hObject(object->m_hObject), m_bAcquired(FALSE) {
    if (initialLock) {
        Lock();
    }
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock(DWORD timeout) {
    if (!m_bAcquired) {
        // An already held lock does not call Lock again, so one CSingleLock never adds a second
        // level of ownership to a recursive object.
        m_bAcquired = m_pObject->Lock(timeout);
    }
    return m_bAcquired;
}

BOOL CSingleLock::Unlock() {
    if (m_bAcquired) {
        // When the object's Unlock fails, m_bAcquired stays TRUE, so a later Unlock or the
        // destructor tries again.
        m_bAcquired = !m_pObject->Unlock();
    }
    return !m_bAcquired;
}

BOOL CSingleLock::Unlock(LONG count, LONG* previous) {
    if (m_bAcquired) {
        m_bAcquired = !m_pObject->Unlock(count, previous);
    }
    return !m_bAcquired;
}

CMultiLock::CMultiLock(CSyncObject* objects[], DWORD count, BOOL initialLock)
    : m_ppObjectArray(objects, objects + count), m_bLockedArray(count, FALSE), m_dwCount(count) {
    if (initialLock) {
        Lock();
    }
}

CMultiLock::~CMultiLock() { Unlock(); }

DWORD CMultiLock::Lock(DWORD timeout, BOOL waitForAll, DWORD) {
    // The count is checked before any lookup, so no reference has been taken yet when this
    // returns.
    if (m_dwCount > KX_MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // An object whose handle is still its own is waited for directly (it lives as long as
    // the CSyncObject); any other goes through the handle table and is held by a
    // reference of this call. Small sets need no allocation.
    constexpr DWORD kInline = 8;
    KXKernelObject* inlineObjects[kInline] = {};
    bool inlineReferenced[kInline] = {};
    std::vector<KXKernelObject*> manyObjects;
    std::unique_ptr<bool[]> manyReferenced;
    KXKernelObject** objects = inlineObjects;
    bool* referenced = inlineReferenced;
    if (m_dwCount > kInline) {
        manyObjects.resize(m_dwCount);
        manyReferenced.reset(new bool[m_dwCount]());
        objects = manyObjects.data();
        referenced = manyReferenced.get();
    }
    DWORD found = 0;
    for (; found < m_dwCount; ++found) {
        CSyncObject* object = m_ppObjectArray[found];
        objects[found] = object->OwnObject();
        // Only objects found through the handle table carry a reference of this call; cached own
        // objects are kept alive by their CSyncObject and are not released here.
        referenced[found] = objects[found] == nullptr;
        if (referenced[found]) {
            objects[found] = KXLookupKernelObject(object->m_hObject);
            if (objects[found] == nullptr) {
                // Stopping here leaves found at the failing entry, so the wait is skipped
                // (WAIT_FAILED) and only the entries before it are released.
                break;
            }
        }
    }
    const DWORD result = found == m_dwCount
                             ? KXWaitForObjects(objects, m_dwCount, waitForAll != FALSE, timeout)
                             : WAIT_FAILED;
    for (DWORD i = 0; i < found; ++i) {
        if (referenced[i]) {
            objects[i]->Release();
        }
    }

    // The two result ranges cannot overlap: a wait takes at most KX_MAXIMUM_WAIT_OBJECTS.
    DWORD index = result >= WAIT_ABANDONED_0 ? result - WAIT_ABANDONED_0 : result;
    // For example, WAIT_OBJECT_0 + 3 in a wait for any marks entry 3 only; in a wait for all any
    // success marks every entry, since all objects were taken together.
    if (result != WAIT_TIMEOUT && result != WAIT_FAILED && index < m_dwCount) {
        if (waitForAll) {
            for (DWORD i = 0; i < m_dwCount; ++i) {
                m_bLockedArray[i] = TRUE;
            }
        } else {
            m_bLockedArray[index] = TRUE;
        }
    }
    return result;
}

BOOL CMultiLock::Unlock() {
    for (DWORD i = 0; i < m_dwCount; ++i) {
        if (m_bLockedArray[i]) {
            // An entry whose Unlock fails stays marked; the result is TRUE regardless.
            m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock();
        }
    }
    return TRUE;
}

BOOL CMultiLock::Unlock(LONG count, LONG* previous) {
    BOOL ok = TRUE;
    for (DWORD i = 0; i < m_dwCount; ++i) {
        if (m_bLockedArray[i]) {
            m_bLockedArray[i] = !m_ppObjectArray[i]->Unlock(count, previous);
            // One failure makes the result FALSE, but the loop still goes on to unlock the
            // remaining entries.
            ok = ok && !m_bLockedArray[i];
        }
    }
    return ok;
}

BOOL CMultiLock::IsLocked(DWORD index) {
    // An out-of-range index reports FALSE instead of reading past the array.
    return index < m_dwCount && m_bLockedArray[index] ? TRUE : FALSE;
}
