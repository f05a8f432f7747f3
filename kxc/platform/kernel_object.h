#ifndef KXC_PLATFORM_KERNEL_OBJECT_H_
#define KXC_PLATFORM_KERNEL_OBJECT_H_

// Kernel objects by handle: mutexes, events and the waits on them.
//
// A HANDLE carries a 32-bit value, nonzero and unique among the process's open handles
// (HandleValue gives it). Every kernel object (mutex, event, thread) can be waited for with
// WaitForSingleObject or, through CMultiLock, together with others.
//
// Mutexes are recursive and owned by a thread: a wait by the owner succeeds at once and
// adds one level, ReleaseMutex gives one up. A thread that ends while owning a mutex leaves
// it free and abandoned; the next thread to take it gets WAIT_ABANDONED (it owns the mutex
// then, as with WAIT_OBJECT_0).
//
// Events are auto-reset (a successful wait resets the event, so one waiter passes per set)
// or manual-reset (stay set until ResetEvent).
//
// Named mutexes are shared by all processes of the user (a per-user shared-memory object,
// mode 0600; any text is a valid name). A process or thread that ends owning one leaves it
// abandoned for the next locker in any process. The name goes away with the last open
// handle of the live processes. A wait for a named mutex together with other objects
// (CMultiLock) looks at the named mutex every 2 ms rather than being woken by it.
// Unnamed mutexes belong to this process.
//
// Names: CreateEventA takes no name (it fails with ERROR_NOT_SUPPORTED when given one).
//
// Failure: calls that fail set the system last error (GetLastError): ERROR_INVALID_HANDLE
// for a handle that is not open or of the wrong kind, ERROR_NOT_OWNER for releasing a mutex
// the thread does not own.
//
// Thread safety: all functions may be called from any thread. A handle may be used by any
// thread until it is closed; closing a handle that another thread is waiting on is allowed
// (that wait keeps the object alive and ends normally).

#include <cstdint>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

// The most objects one wait can take: WAIT_OBJECT_0 + i and WAIT_ABANDONED_0 + i must not
// meet.
#define KX_MAXIMUM_WAIT_OBJECTS 128u

#define SYNCHRONIZE 0x00100000u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define EVENT_ALL_ACCESS 0x001F0003u

// The 32-bit value of a handle (what a 4-byte record stores).
inline DWORD HandleValue(HANDLE h) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(h)); }

// Creates a mutex, owned once by the calling thread when initialOwner is true. security is
// ignored. With a name, opens the mutex of that name if one exists (not taking it, whatever
// initialOwner says; the last error is then ERROR_ALREADY_EXISTS, else ERROR_SUCCESS).
// Returns its handle, or null on failure: ERROR_ACCESS_DENIED when an object of that name
// belongs to another user or others may use it, ERROR_TOO_MANY_OPEN_FILES when 128
// processes have it open, ERROR_BUSY when it stayed half made, or the system's error.
KXC_API HANDLE CreateMutexA(void* security, BOOL initialOwner, LPCSTR name);

// Opens the mutex of that name. access and inherit are ignored. Returns a new handle, or
// null when no mutex of that name exists (ERROR_FILE_NOT_FOUND), name is null
// (ERROR_INVALID_PARAMETER), or as CreateMutexA fails.
KXC_API HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);

// Gives up one level of the calling thread's ownership. FALSE when h is not a mutex
// (ERROR_INVALID_HANDLE) or the thread does not own it (ERROR_NOT_OWNER).
KXC_API BOOL ReleaseMutex(HANDLE h);

// Creates an event, auto-reset unless manualReset, set when initialState. security is
// ignored; name must be null. Returns its handle, or null on failure.
KXC_API HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);

// Sets or resets an event. FALSE (ERROR_INVALID_HANDLE) when h is not an event.
KXC_API BOOL SetEvent(HANDLE h);
KXC_API BOOL ResetEvent(HANDLE h);

// Blocks until the object is signalled for the calling thread and takes it (mutex:
// ownership; auto-reset event: resets it), or until ms milliseconds pass (INFINITE: no
// limit; 0: only looks). Returns WAIT_OBJECT_0, WAIT_ABANDONED (mutex taken over from a
// thread that ended owning it), WAIT_TIMEOUT, or WAIT_FAILED (ERROR_INVALID_HANDLE).
KXC_API DWORD WaitForSingleObject(HANDLE h, DWORD ms);

// Closes a handle of any kind; the object goes with its last handle (and after the waits on
// it and, for a mutex, its owner's ownership end). FALSE (ERROR_INVALID_HANDLE) when h is
// not open.
KXC_API BOOL CloseHandle(HANDLE h);

#endif  // KXC_PLATFORM_KERNEL_OBJECT_H_
