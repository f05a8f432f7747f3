#ifndef KXC_SYNC_THREAD_REGISTRY_H_
#define KXC_SYNC_THREAD_REGISTRY_H_

// The thread registry: which threads run library code, and each one's once-lock record.
//
// Every thread that runs library code holds one CKXThreadInitializer for the whole of its
// thread function: constructed first, destroyed last (an RPC-serving thread calls
// RpcThreadInit after constructing it and RpcThreadUninit before destroying it). An
// application thread that uses once locks or RPC calls does the same.
//
// The registry keeps
// - the number of live initializers (KXGetNoofThreads), and
// - the thread-left event, manual-reset and signalled from load: reset whenever a thread
//   enters, set whenever a thread leaves. KXWaitForNoThreadActive therefore returns true
//   while no thread ever entered, and afterwards whenever the last change was a thread
//   leaving (not only when the count is back at 0).
//
// Thread safety: the initializer, KXWaitForNoThreadActive and KXGetNoofThreads may be used
// from any thread at once.

#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/win_types.h"

class CSyncObject;

// Enters the calling thread into the registry for the object's lifetime: the count rises,
// the thread-left event is reset, and the thread gets a fresh CKXThreadData record (see
// COnceLock::InitThreadData). The destructor undoes this in the same order: the count
// falls, the event is set, the record is destroyed.
//
// One initializer per thread, at the top of the thread function: a nested one would
// replace the thread's record, and its destructor would leave the thread without one.
// Not copyable (a copy would leave the registry once more than it entered); assignment is
// allowed and copies nothing.
class KXC_API CKXThreadInitializer {
public:
    CKXThreadInitializer();
    ~CKXThreadInitializer();
    CKXThreadInitializer(const CKXThreadInitializer&) = delete;
    CKXThreadInitializer& operator=(const CKXThreadInitializer&);
};

// Waits on the thread-left event for at most dwTimeOut milliseconds (INFINITE allowed).
// Returns true when the event was signalled within that time, false on time-out. The wait
// consumes nothing: every waiter sees the same state.
KXC_API bool KXWaitForNoThreadActive(unsigned long dwTimeOut);

// The number of live CKXThreadInitializer objects, as it stands (no lock taken).
KXC_API int KXGetNoofThreads();

// The per-thread record of once-lock holds: the sync objects that the thread holds
// through once locks, each with its number of holds. 47 buckets, entries in blocks of 10.
//
// Created and destroyed only by COnceLock::InitThreadData / UninitThreadData; otherwise
// touched only by its own thread, without a lock.
class KXC_API CKXThreadData : public CMap<CSyncObject*, CSyncObject*, DWORD, DWORD> {
public:
    CKXThreadData();
    ~CKXThreadData() noexcept(false) override;
};

#endif  // KXC_SYNC_THREAD_REGISTRY_H_
