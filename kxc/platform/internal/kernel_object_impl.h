#ifndef KXC_PLATFORM_INTERNAL_KERNEL_OBJECT_IMPL_H_
#define KXC_PLATFORM_INTERNAL_KERNEL_OBJECT_IMPL_H_

// The objects behind kernel handles (mutexes, events, threads) and the one wait that serves
// them all.
//
// Every object keeps its state under its own lock (m_lock), together with the waiters that
// sleep on it. A waiting thread puts one KXWaiter on each object it waits for and sleeps on
// the waiter; every change that may end a wait (a release, a set, a thread end, an
// abandonment) wakes all waiters of that object, and each one checks again. A wait for
// several objects at once takes the object locks together, in address order, so it sees and
// takes the whole set or nothing (taking an object lock closes a mutex's fast paths, so no
// thread takes the mutex past it meanwhile).
//
// Named mutexes are shared between processes (named_mutex.h) and keep their state outside
// this process: a wait for one alone blocks in the system mutex; a wait for one together
// with other objects looks at all of them every few milliseconds (and at once when a local
// object changes), since the other processes cannot wake this one.
//
// Lock order: the handle table's lock is a leaf (nothing is taken under it); object locks
// come before any waiter's lock; several object locks only in address order.
//
// Mutex ownership: a thread remembers the mutexes it owns. An uncontended lock or unlock of
// a local mutex is one atomic operation on its state and does not take its lock. When
// the thread ends (its thread function returns, or its thread-local data is destroyed),
// every mutex it still owns becomes free and abandoned; the next thread that takes it learns
// so through WAIT_ABANDONED.
//
// Reference counts: objects are freed when the last reference goes. The handle table holds
// one per handle, a sleeping wait one per object it waits for, a thread one per named mutex
// it owns. A local mutex whose last reference goes while a thread owns it is freed by that
// thread when it lets go of it or ends.
//
// Thread safety: all functions may be called from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kxc/platform/win_types.h"

// One thread's registration in the waiter lists of the objects it waits for.
struct KXWaiter {
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bWoken = false;  // guarded by m_lock
};

class KXNamedMutex;

class KXKernelObject {
public:
    enum Kind { kMutex, kNamedMutex, kEvent, kThread };

    // Mutex: free unless initialOwner, then owned once by the calling thread.
    static KXKernelObject* NewMutex(bool initialOwner);
    // Event: auto-reset unless manualReset.
    static KXKernelObject* NewEvent(bool manualReset, bool initialState);
    // Thread: a manual-reset gate, set once when the thread has ended.
    static KXKernelObject* NewThread();
    // A handle's view of a mutex shared between processes; takes over named.
    static KXKernelObject* NewNamedMutex(KXNamedMutex* named);

    Kind GetKind() const { return m_kind; }
    bool IsMutex() const { return m_kind == kMutex || m_kind == kNamedMutex; }

    void AddRef() { m_nRefs.fetch_add(1, std::memory_order_relaxed); }
    // Drops one reference; frees the object with the last one.
    void Release();

    // Mutex (local or named): gives up one level of ownership. False when the calling thread
    // does not own it.
    bool ReleaseMutex();
    // Event and thread object: set (wakes waiters) or reset.
    void Set();
    void Reset();

    // Records that the calling thread now owns this mutex (a named one it created owned).
    void NoteOwnedByCaller();

    // Gives up the calling thread's ownership of every mutex it owns, marking each abandoned.
    // Runs when a thread started by the library ends and, for every other thread, when its
    // thread-local data is destroyed.
    static void AbandonOwnedMutexes();

private:
    friend DWORD KXWaitForObjects(KXKernelObject* const* objects, DWORD count, bool waitAll,
                                  DWORD timeoutMs);
    explicit KXKernelObject(Kind kind) : m_kind(kind) {}
    ~KXKernelObject();

    class StateLock;
    // Take and let go of m_lock (see StateLock). While a thread holds m_lock, a mutex's
    // fast paths are closed; they open again when it lets go, unless waiters, an
    // abandonment or an orphaned object need the slow paths.
    void LockState();
    void UnlockState();
    // Mutex fast path: takes a free mutex without waiters with one atomic operation, or
    // adds a level for its owner. False: use the slow path.
    bool TryFastLock(DWORD tid);

    // REQUIRES: m_lock held.
    bool IsSignalledFor(DWORD tid) const;
    // Takes the object for tid (mutex ownership, auto-reset event reset). Returns true when
    // the mutex was abandoned by its previous owner. REQUIRES: m_lock held, IsSignalledFor.
    bool AcquireFor(DWORD tid);
    // Takes the object for tid if it can be taken now: WAIT_OBJECT_0, WAIT_ABANDONED_0,
    // WAIT_TIMEOUT (not now) or WAIT_FAILED. REQUIRES: m_lock held.
    DWORD TryTakeFor(DWORD tid);
    // Takes all objects for tid, or none: WAIT_OBJECT_0, WAIT_ABANDONED_0 + i (the first
    // abandoned mutex), WAIT_TIMEOUT (not all now) or WAIT_FAILED.
    // REQUIRES: every object's m_lock held.
    static DWORD TakeAll(KXKernelObject* const* objects, DWORD count, DWORD tid);
    // Named mutex: takes it (KXNamedMutex::Lock) and keeps the thread's owner list. Gives
    // one level back (only for undoing a TakeNamed of a wait that did not complete).
    DWORD TakeNamed(DWORD timeoutMs);
    void GiveBackNamed();
    // Wakes every registered waiter. REQUIRES: m_lock held.
    void WakeWaiters();
    void AddWaiter(KXWaiter* waiter);     // REQUIRES: m_lock held
    void RemoveWaiter(KXWaiter* waiter);  // REQUIRES: m_lock held

    const Kind m_kind;
    KXNamedMutex* m_pNamed = nullptr;  // named mutex: owned; its state lives in shared memory
    std::atomic<int32_t> m_nRefs{1};
    std::mutex m_lock;
    // Guarded by m_lock (a mutex's state: see m_state):
    std::vector<KXWaiter*> m_waiters;
    bool m_bSignalled = false;  // event and thread objects
    bool m_bManualReset = false;
    // Mutex: the owner's thread id in the low 32 bits (0 when free), and kSlow while the
    // fast paths are closed. Changes by compare-and-swap from 0 to an owner and back while
    // kSlow is clear, and only under m_lock while it is set.
    std::atomic<uint64_t> m_state{0};
    static constexpr uint64_t kSlow = uint64_t{1} << 32;
    DWORD m_dwRecursion = 0;    // mutex: levels of ownership; touched only by the owner
    bool m_bAbandoned = false;  // mutex: freed by a thread that ended while owning it
    bool m_bOrphan = false;     // mutex: last reference gone while owned; the owner frees it
};

// Waits until one (waitAll false: the first signalled in array order) or all of the objects
// are signalled for the calling thread and takes it or them, or until timeoutMs passes
// (INFINITE: no limit). Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i (the object taken,
// or for waitAll the first abandoned mutex of the set; all are taken), WAIT_TIMEOUT, or
// WAIT_FAILED with ERROR_INVALID_PARAMETER (no objects, more than KX_MAXIMUM_WAIT_OBJECTS,
// or one object twice in a waitAll).
// The wait holds its own reference to each object while it sleeps on it, so the objects may
// be closed or released by other threads once it has begun.
// REQUIRES: the objects are alive when the call begins.
DWORD KXWaitForObjects(KXKernelObject* const* objects, DWORD count, bool waitAll, DWORD timeoutMs);

#endif  // KXC_PLATFORM_INTERNAL_KERNEL_OBJECT_IMPL_H_
