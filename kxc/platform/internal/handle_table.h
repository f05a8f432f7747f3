#ifndef KXC_PLATFORM_INTERNAL_HANDLE_TABLE_H_
#define KXC_PLATFORM_INTERNAL_HANDLE_TABLE_H_

// The process's handle table: maps handle values to the objects behind them.
//
// A handle's value is a 32-bit number, nonzero, never 0xFFFFFFFF, and unique among the
// open handles of the process; values are handed out in increasing order and are reused
// only after the 32-bit counter wraps. A HANDLE carries the value in a pointer.
//
// Two kinds of entries: kernel objects (mutexes, events, threads: KXKernelObject) and
// objects of other modules (file mappings, for instance), which register themselves with a
// close function. CloseHandle closes either kind.
//
// Thread safety: all functions may be called from any thread. The table's lock is a leaf:
// close functions and object releases run after it is let go.

#include "kxc/platform/win_types.h"

class KXKernelObject;

// Called once by CloseHandle with the object that was registered.
typedef void (*KXHANDLECLOSEPROC)(void* object);

// Enters a kernel object, taking over one reference. Returns its new handle.
HANDLE KXInsertKernelObject(KXKernelObject* object);

// A new reference to the kernel object behind h, or null (last error ERROR_INVALID_HANDLE)
// when h is not an open kernel-object handle.
KXKernelObject* KXLookupKernelObject(HANDLE h);

// Enters an object of another kind. CloseHandle on the returned handle calls
// close(object) once. Returns null when close is null.
HANDLE KXRegisterHandle(void* object, KXHANDLECLOSEPROC close);

// The object registered under h with this close function, or null when h is not open or
// is of another kind. The caller keeps h open while it uses the object.
void* KXGetHandleObject(HANDLE h, KXHANDLECLOSEPROC close);

// Removes h from the table and closes what it held. False (last error ERROR_INVALID_HANDLE)
// when h is not open. This is CloseHandle.
bool KXCloseHandle(HANDLE h);

#endif  // KXC_PLATFORM_INTERNAL_HANDLE_TABLE_H_
