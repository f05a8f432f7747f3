#ifndef KXC_PLATFORM_INTERNAL_NAMED_MUTEX_H_
#define KXC_PLATFORM_INTERNAL_NAMED_MUTEX_H_

// A named mutex that every process of the user shares.
//
// The mutex is a robust, process-shared system mutex (recursion is counted beside it) in a small
// shared-memory object named after it (ipc_name.h, kind "mutex", mode 0600). A thread or process
// that ends while owning it leaves it abandoned: the next locker, in any process, owns it and
// learns so through WAIT_ABANDONED.
//
// The object counts, per process, the handles open on it (at most 128 processes at once).
// Creating or opening a handle joins, closing leaves; the close that leaves no live process
// behind removes the name, so nothing is left in the namespace. Processes that died with
// handles open are found by their process id and no longer count (if that id has been
// reused meanwhile, the name stays until the new process has ended too).
//
// Thread safety: one KXNamedMutex may be used from any number of threads at once.

#include "kxc/platform/win_types.h"

class KXNamedMutex {
public:
    // Opens the mutex `name`; with create, makes it first when there is none (owned once by
    // the calling thread when initialOwner; an existing one is not taken). *existed tells
    // whether it was there already.
    // Returns null with the system last error set: ERROR_FILE_NOT_FOUND (no such mutex,
    // open only), ERROR_ACCESS_DENIED (an object of that name belongs to someone else or
    // others may use it), ERROR_TOO_MANY_OPEN_FILES (128 processes have it open), ERROR_BUSY
    // (it stayed half made or kept vanishing), or the errno's code.
    static KXNamedMutex* Open(const char* name, bool create, bool initialOwner, bool* existed);
    // Leaves the count (see above); removes the name when it drops to zero.
    ~KXNamedMutex();

    // Takes the mutex, waiting at most timeoutMs (0: only tries; INFINITE: no limit).
    // Returns WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or WAIT_FAILED; *first tells
    // whether the calling thread owns it now and did not before.
    DWORD Lock(DWORD timeoutMs, bool* first);
    // Gives up one level. False when the calling thread does not own the mutex; *last
    // tells whether that was the last level.
    bool Unlock(bool* last);
    // Called as the owning thread ends: forgets that it owns the mutex, which stays locked
    // by it, so the system reports it abandoned to the next locker once the thread is gone.
    void ForgetOwner();

    // The shared object's layout, private to named_mutex.cpp.
    struct Block;

private:
    KXNamedMutex(Block* block, const char* posixName);
    // Counts one more handle of this process. False when the object is being removed, or
    // (*full) when no slot for another process is left.
    static bool Join(Block* block, bool* full);
    static void SetOwner(Block* block);
    bool OwnedByCaller() const;
    KXNamedMutex(const KXNamedMutex&) = delete;
    KXNamedMutex& operator=(const KXNamedMutex&) = delete;

    Block* m_pBlock;
    char m_szPosixName[256];
};

#endif  // KXC_PLATFORM_INTERNAL_NAMED_MUTEX_H_
