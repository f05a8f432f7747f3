#include "kxc/platform/internal/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "kxc/platform/internal/errno_error.h"
#include "kxc/platform/internal/ipc_name.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/internal/wall_deadline.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/last_error.h"

namespace {

const uint32_t kReady = 0x4B584D32;  // "KXM2"
const int kAttempts = 1000;          // bound on retries while others create or remove it
const int kMaxProcesses = 128;       // processes that can have the mutex open at once

}  // namespace

// The shared-memory object's contents: plain data, a lock-free atomic and system mutexes
// made for sharing, so every process may map it at any address.
struct KXNamedMutex::Block {
    std::atomic<uint32_t> m_dwReady;  // kReady once the creator has set up the rest
    pthread_mutex_t m_books;          // robust; guards the fields below
    bool m_bRemoved;                  // the name is gone (or going): join a new object
    struct Holder {
        int32_t m_pid;  // 0: free slot
        uint32_t m_nHandles;
    } m_holders[kMaxProcesses];
    pthread_mutex_t m_mutex;  // the named mutex itself (robust, not recursive)
    // The owner and its depth, written only by the owner: the owner enters again without
    // the system mutex, and a release by a thread that does not own it is refused before
    // it reaches the system mutex.
    std::atomic<int32_t> m_ownerPid;
    std::atomic<uint32_t> m_ownerTid;
    uint32_t m_dwDepth;
};

namespace {

void Pause() {
    const timespec pause = {0, 1000000};  // 1 ms
    nanosleep(&pause, nullptr);
}

bool InitMutex(pthread_mutex_t* mutex, int type) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, type);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    errno = rc;
    return rc == 0;
}

bool InitBlock(KXNamedMutex::Block* block) {
    return InitMutex(&block->m_books, PTHREAD_MUTEX_NORMAL) &&
           InitMutex(&block->m_mutex, PTHREAD_MUTEX_NORMAL);
}

// Holds the bookkeeping lock of a block for a scope. A process that died holding it left
// at most one slot half written, which the liveness check below copes with.
class BooksLock {
public:
    explicit BooksLock(pthread_mutex_t* books) : m_pBooks(books) {
        if (pthread_mutex_lock(m_pBooks) == EOWNERDEAD) {
            pthread_mutex_consistent(m_pBooks);
        }
    }
    ~BooksLock() { pthread_mutex_unlock(m_pBooks); }

private:
    pthread_mutex_t* m_pBooks;
};

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer misses the ownership that a timed lock reporting a dead owner
// gives; in its builds a timed wait tries every millisecond instead.
int TimedLock(pthread_mutex_t* mutex, DWORD timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) {
            return rc;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return ETIMEDOUT;
        }
        Pause();
    }
}
#else
int TimedLock(pthread_mutex_t* mutex, DWORD timeoutMs) {
    const timespec deadline = KXWallDeadline(timeoutMs);
    return pthread_mutex_timedlock(mutex, &deadline);
}
#endif

bool ProcessAlive(int32_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

void* MapBlock(int fd, size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

KXNamedMutex::KXNamedMutex(Block* block, const char* posixName) : m_pBlock(block) {
    snprintf(m_szPosixName, sizeof m_szPosixName, "%s", posixName);
}

KXNamedMutex* KXNamedMutex::Open(const char* name, bool create, bool initialOwner, bool* existed) {
    const std::string posixName = KXIpcName(name, "mutex");
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (create) {
            int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) {
                // The umask may have taken bits away; the mode is exactly 0600.
                void* p = nullptr;
                if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(Block)) != 0 ||
                    (p = MapBlock(fd, sizeof(Block))) == nullptr ||
                    !InitBlock(static_cast<Block*>(p))) {
                    int err = errno;
                    if (p != nullptr) {
                        munmap(p, sizeof(Block));
                    }
                    close(fd);
                    shm_unlink(posixName.c_str());
                    SetLastErrorFromErrno(err);
                    return nullptr;
                }
                close(fd);
                auto* block = static_cast<Block*>(p);
                if (initialOwner) {
                    pthread_mutex_lock(&block->m_mutex);
                    SetOwner(block);
                }
                block->m_holders[0] = {static_cast<int32_t>(getpid()), 1};
                block->m_dwReady.store(kReady, std::memory_order_release);
                *existed = false;
                return new KXNamedMutex(block, posixName.c_str());
            }
            if (errno != EEXIST) {
                SetLastErrorFromErrno(errno);
                return nullptr;
            }
        }

        int fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == ENOENT && create) {
                continue;  // removed since our create failed: create it now
            }
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        struct stat st;
        if (!KXIsPrivateIpcObject(fd) || fstat(fd, &st) != 0) {
            int err = errno;
            close(fd);
            SetLastErrorFromErrno(err);
            return nullptr;
        }
        if (static_cast<size_t>(st.st_size) < sizeof(Block)) {
            close(fd);  // its creator is still sizing it
            Pause();
            continue;
        }
        void* p = MapBlock(fd, sizeof(Block));
        int err = errno;
        close(fd);
        if (p == nullptr) {
            SetLastErrorFromErrno(err);
            return nullptr;
        }
        auto* block = static_cast<Block*>(p);
        // Join unless the block is still being set up or already being removed.
        bool full = false;
        if (block->m_dwReady.load(std::memory_order_acquire) == kReady && Join(block, &full)) {
            *existed = true;  // an existing mutex is not taken, initialOwner or not
            return new KXNamedMutex(block, posixName.c_str());
        }
        munmap(p, sizeof(Block));
        if (full) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        Pause();
    }
    SetLastError(ERROR_BUSY);
    return nullptr;
}

bool KXNamedMutex::Join(Block* block, bool* full) {
    const int32_t pid = getpid();
    BooksLock books(&block->m_books);
    if (block->m_bRemoved) {
        return false;
    }
    Block::Holder* freeSlot = nullptr;
    for (Block::Holder& holder : block->m_holders) {
        if (holder.m_pid == pid) {
            ++holder.m_nHandles;
            return true;
        }
        if (freeSlot == nullptr && (holder.m_pid == 0 || !ProcessAlive(holder.m_pid))) {
            freeSlot = &holder;
        }
    }
    if (freeSlot == nullptr) {
        *full = true;
        return false;
    }
    *freeSlot = {pid, 1};
    return true;
}

KXNamedMutex::~KXNamedMutex() {
    const int32_t pid = getpid();
    {
        BooksLock books(&m_pBlock->m_books);
        bool anyAlive = false;
        for (Block::Holder& holder : m_pBlock->m_holders) {
            if (holder.m_pid == pid && --holder.m_nHandles == 0) {
                holder.m_pid = 0;
            }
            if (holder.m_pid != 0 && holder.m_pid != pid && !ProcessAlive(holder.m_pid)) {
                holder = {0, 0};  // died with handles open
            }
            anyAlive = anyAlive || holder.m_pid != 0;
        }
        // The last handle of all live processes: remove the name. Under the bookkeeping lock,
        // so a process about to join sees m_bRemoved and makes a new object instead.
        if (!anyAlive && !m_pBlock->m_bRemoved) {
            m_pBlock->m_bRemoved = true;
            shm_unlink(m_szPosixName);
        }
    }
    munmap(m_pBlock, sizeof(Block));
}

void KXNamedMutex::SetOwner(Block* block) {
    block->m_ownerPid.store(getpid(), std::memory_order_relaxed);
    block->m_ownerTid.store(KXCurrentThreadId(), std::memory_order_relaxed);
    block->m_dwDepth = 1;
}

// Only the owner stores its own ids, so a thread reads its own ids here exactly when it
// owns the mutex (unless it inherited the ids of an owner that died: a process id and a
// thread id both reused, which ForgetOwner rules out within a process).
bool KXNamedMutex::OwnedByCaller() const {
    return m_pBlock->m_ownerTid.load(std::memory_order_relaxed) == KXCurrentThreadId() &&
           m_pBlock->m_ownerPid.load(std::memory_order_relaxed) == getpid();
}

DWORD KXNamedMutex::Lock(DWORD timeoutMs, bool* first) {
    *first = false;
    if (OwnedByCaller()) {
        ++m_pBlock->m_dwDepth;
        return WAIT_OBJECT_0;
    }
    int rc;
    if (timeoutMs == INFINITE) {
        rc = pthread_mutex_lock(&m_pBlock->m_mutex);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(&m_pBlock->m_mutex);
    } else {
        rc = TimedLock(&m_pBlock->m_mutex, timeoutMs);
    }
    switch (rc) {
        case 0:
            SetOwner(m_pBlock);
            *first = true;
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The owner ended holding it; we own it now and make it usable again.
            pthread_mutex_consistent(&m_pBlock->m_mutex);
            SetOwner(m_pBlock);
            *first = true;
            return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastErrorFromErrno(rc);
            return WAIT_FAILED;
    }
}

bool KXNamedMutex::Unlock(bool* last) {
    *last = false;
    if (!OwnedByCaller()) {
        return false;
    }
    if (--m_pBlock->m_dwDepth == 0) {
        m_pBlock->m_ownerTid.store(0, std::memory_order_relaxed);
        m_pBlock->m_ownerPid.store(0, std::memory_order_relaxed);
        *last = true;
        pthread_mutex_unlock(&m_pBlock->m_mutex);
    }
    return true;
}

void KXNamedMutex::ForgetOwner() {
    if (OwnedByCaller()) {
        m_pBlock->m_ownerTid.store(0, std::memory_order_relaxed);
        m_pBlock->m_ownerPid.store(0, std::memory_order_relaxed);
    }
}
