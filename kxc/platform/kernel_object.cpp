/*
 * Implements the handle-based mutex, event and wait calls on top of the handle table. Each call
 * looks its object up, which yields a new reference, acts on it, and releases that reference
 * before returning. Named mutexes come from KXNamedMutex wrapped in a kernel object, while unnamed
 * mutexes and events are created directly in this process.
 */
#include "kxc/platform/kernel_object.h"

#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/internal/named_mutex.h"
#include "kxc/platform/last_error.h"

namespace {

// A new reference to the object behind h if it is of the given kind; null otherwise, with
// ERROR_INVALID_HANDLE.
KXKernelObject* LookupKind(HANDLE h, KXKernelObject::Kind kind) {
    KXKernelObject* object = KXLookupKernelObject(h);
    // A reference of the wrong kind must be released before failing, or that lookup's reference
    // would never be dropped.
    if (object != nullptr && object->GetKind() != kind) {
        object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

}  // namespace

HANDLE CreateMutexA(void*, BOOL initialOwner, LPCSTR name) {
    if (name == nullptr) {
        HANDLE h = KXInsertKernelObject(KXKernelObject::NewMutex(initialOwner != FALSE));
        // The error is cleared even on this path, so a caller testing for ERROR_ALREADY_EXISTS
        // sees it only for named mutexes that existed.
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    bool existed = false;
    KXNamedMutex* named = KXNamedMutex::Open(name, true, initialOwner != FALSE, &existed);
    if (named == nullptr) {
        // Open has already set the last error.
        return nullptr;
    }
    KXKernelObject* object = KXKernelObject::NewNamedMutex(named);
    // Ownership is recorded only when this call made the mutex; an existing mutex is not locked by
    // Open.
    if (!existed && initialOwner) {
        object->NoteOwnedByCaller();
    }
    HANDLE h = KXInsertKernelObject(object);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    // With create false no mutex is made, so existed is not used.
    KXNamedMutex* named = KXNamedMutex::Open(name, false, false, &existed);
    if (named == nullptr) {
        return nullptr;
    }
    return KXInsertKernelObject(KXKernelObject::NewNamedMutex(named));
}

BOOL ReleaseMutex(HANDLE h) {
    KXKernelObject* object = KXLookupKernelObject(h);
    if (object != nullptr && !object->IsMutex()) {
        object->Release();
        SetLastError(ERROR_INVALID_HANDLE);
        object = nullptr;
    }
    if (object == nullptr) {
        return FALSE;
    }
    bool released = object->ReleaseMutex();
    object->Release();
    if (!released) {
        SetLastError(ERROR_NOT_OWNER);
    }
    return released ? TRUE : FALSE;
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return KXInsertKernelObject(
        KXKernelObject::NewEvent(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE h) {
    KXKernelObject* object = LookupKind(h, KXKernelObject::kEvent);
    if (object == nullptr) {
        return FALSE;
    }
    object->Set();
    object->Release();
    return TRUE;
}

BOOL ResetEvent(HANDLE h) {
    KXKernelObject* object = LookupKind(h, KXKernelObject::kEvent);
    if (object == nullptr) {
        return FALSE;
    }
    object->Reset();
    object->Release();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    KXKernelObject* object = KXLookupKernelObject(h);
    if (object == nullptr) {
        return WAIT_FAILED;
    }
    // A single wait uses the multi-object path with one object. The reference held across it keeps
    // the object alive if another thread closes the handle meanwhile.
    DWORD result = KXWaitForObjects(&object, 1, false, ms);
    object->Release();
    return result;
}

BOOL CloseHandle(HANDLE h) { return KXCloseHandle(h) ? TRUE : FALSE; }
