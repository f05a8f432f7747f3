#include "kxc/platform/internal/kernel_object_impl.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "kxc/platform/internal/named_mutex.h"
#include "kxc/platform/internal/thread_id.h"
#include "kxc/platform/kernel_object.h"
#include "kxc/platform/last_error.h"

namespace {

// The mutexes the calling thread owns, each with one reference. The list is made on the
// first ownership and handed to a thread-specific key, whose destructor abandons what is
// left: key destructors run after the thread's C++ thread-local destructors, so a mutex
// taken by one of those is still abandoned.
thread_local std::vector<KXKernelObject*>* t_pOwned = nullptr;

void AbandonAtThreadEnd(void*) { KXKernelObject::AbandonOwnedMutexes(); }

pthread_key_t OwnedKey() {
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, &AbandonAtThreadEnd);
        return k;
    }();
    return key;
}

std::vector<KXKernelObject*>& Owned() {
    if (t_pOwned == nullptr) {
        t_pOwned = new std::vector<KXKernelObject*>();
        pthread_setspecific(OwnedKey(), t_pOwned);
    }
    return *t_pOwned;
}

// Objects in a stable order for taking several object locks at once.
std::vector<KXKernelObject*> SortedByAddress(KXKernelObject* const* objects, DWORD count) {
    std::vector<KXKernelObject*> sorted(objects, objects + count);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Adds a new ownership of object to the calling thread's list, with a reference.
// A named mutex is held by a reference of the list; a local one keeps itself alive while
// owned (see Release).
void NoteOwned(KXKernelObject* object) {
    if (object->GetKind() == KXKernelObject::kNamedMutex) {
        object->AddRef();
    }
    Owned().push_back(object);
}

// Removes an ended ownership from the calling thread's list and drops a named mutex's
// reference. REQUIRES: no object lock held (the reference may be the last).
void ForgetOwned(KXKernelObject* object) {
    auto& list = Owned();
    auto it = std::find(list.rbegin(), list.rend(), object);
    if (it != list.rend()) {
        list.erase(std::next(it).base());
        if (object->GetKind() == KXKernelObject::kNamedMutex) {
            object->Release();
        }
    }
}

// How often a wait that includes a named mutex looks at it again.
const int kPollMs = 2;

}  // namespace

// Holds an object's m_lock for a scope, with the mutex fast paths closed.
class KXKernelObject::StateLock {
public:
    explicit StateLock(KXKernelObject* object) : m_pObject(object) { m_pObject->LockState(); }
    ~StateLock() { m_pObject->UnlockState(); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    KXKernelObject* m_pObject;
};

void KXKernelObject::LockState() {
    m_lock.lock();
    if (m_kind == kMutex) {
        // From here on the state changes only under m_lock (the owner's own recursion aside).
        m_state.fetch_or(kSlow, std::memory_order_acq_rel);
    }
}

void KXKernelObject::UnlockState() {
    if (m_kind == kMutex && m_waiters.empty() && !m_bAbandoned && !m_bOrphan) {
        m_state.fetch_and(~kSlow, std::memory_order_release);
    }
    m_lock.unlock();
}

bool KXKernelObject::TryFastLock(DWORD tid) {
    uint64_t state = m_state.load(std::memory_order_relaxed);
    if (static_cast<DWORD>(state) == tid) {
        ++m_dwRecursion;  // only the owner gets here, and only the owner touches the depth
        return true;
    }
    if (state == 0 && m_state.compare_exchange_strong(state, tid, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
        m_dwRecursion = 1;
        NoteOwned(this);
        return true;
    }
    return false;
}

KXKernelObject* KXKernelObject::NewMutex(bool initialOwner) {
    auto* object = new KXKernelObject(kMutex);
    if (initialOwner) {
        StateLock guard(object);
        object->AcquireFor(KXCurrentThreadId());
    }
    return object;
}

KXKernelObject* KXKernelObject::NewEvent(bool manualReset, bool initialState) {
    auto* object = new KXKernelObject(kEvent);
    object->m_bManualReset = manualReset;
    object->m_bSignalled = initialState;
    return object;
}

KXKernelObject* KXKernelObject::NewThread() {
    auto* object = new KXKernelObject(kThread);
    object->m_bManualReset = true;
    return object;
}

KXKernelObject* KXKernelObject::NewNamedMutex(KXNamedMutex* named) {
    auto* object = new KXKernelObject(kNamedMutex);
    object->m_pNamed = named;
    return object;
}

KXKernelObject::~KXKernelObject() { delete m_pNamed; }

void KXKernelObject::Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    // A local mutex that a thread still owns is in that thread's owner list; the owner frees
    // it when it lets go or ends. (Taking a reference for every ownership instead would cost
    // two atomic operations on every uncontended lock and unlock.)
    if (m_kind == kMutex) {
        StateLock guard(this);
        if (static_cast<DWORD>(m_state.load(std::memory_order_relaxed)) != 0) {
            m_bOrphan = true;  // keeps the fast paths closed: the owner's release comes here
            return;
        }
    }
    delete this;
}

bool KXKernelObject::IsSignalledFor(DWORD tid) const {
    if (m_kind == kMutex) {
        DWORD owner = static_cast<DWORD>(m_state.load(std::memory_order_relaxed));
        return owner == 0 || owner == tid;
    }
    return m_bSignalled;
}

bool KXKernelObject::AcquireFor(DWORD tid) {
    if (m_kind != kMutex) {
        if (!m_bManualReset) {
            m_bSignalled = false;
        }
        return false;
    }
    if (static_cast<DWORD>(m_state.load(std::memory_order_relaxed)) == tid) {
        ++m_dwRecursion;
        return false;
    }
    m_state.store(kSlow | tid, std::memory_order_relaxed);
    m_dwRecursion = 1;
    NoteOwned(this);
    bool abandoned = m_bAbandoned;
    m_bAbandoned = false;
    return abandoned;
}

void KXKernelObject::NoteOwnedByCaller() { NoteOwned(this); }

DWORD KXKernelObject::TakeNamed(DWORD timeoutMs) {
    bool first = false;
    DWORD result = m_pNamed->Lock(timeoutMs, &first);
    if (first) {
        NoteOwned(this);
    }
    return result;
}

void KXKernelObject::GiveBackNamed() {
    bool last = false;
    m_pNamed->Unlock(&last);
    if (last) {
        ForgetOwned(this);
    }
}

DWORD KXKernelObject::TryTakeFor(DWORD tid) {
    if (m_kind == kNamedMutex) {
        return TakeNamed(0);
    }
    if (!IsSignalledFor(tid)) {
        return WAIT_TIMEOUT;
    }
    return AcquireFor(tid) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
}

DWORD KXKernelObject::TakeAll(KXKernelObject* const* objects, DWORD count, DWORD tid) {
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->m_kind != kNamedMutex && !objects[i]->IsSignalledFor(tid)) {
            return WAIT_TIMEOUT;
        }
    }
    // Every local object can be taken; now try the named mutexes, and give back the ones
    // taken if any of them is not free.
    DWORD result = WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->m_kind != kNamedMutex) {
            continue;
        }
        DWORD taken = objects[i]->TakeNamed(0);
        if (taken == WAIT_TIMEOUT || taken == WAIT_FAILED) {
            for (DWORD k = 0; k < i; ++k) {
                if (objects[k]->m_kind == kNamedMutex) {
                    objects[k]->GiveBackNamed();
                }
            }
            return taken;
        }
        if (taken == WAIT_ABANDONED && result == WAIT_OBJECT_0) {
            result = WAIT_ABANDONED_0 + i;
        }
    }
    for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->m_kind != kNamedMutex && objects[i]->AcquireFor(tid)) {
            if (result == WAIT_OBJECT_0 || result > WAIT_ABANDONED_0 + i) {
                result = WAIT_ABANDONED_0 + i;
            }
        }
    }
    return result;
}

bool KXKernelObject::ReleaseMutex() {
    if (m_kind == kNamedMutex) {
        bool last = false;
        if (!m_pNamed->Unlock(&last)) {
            return false;
        }
        if (last) {
            ForgetOwned(this);
        }
        return true;
    }
    if (m_kind != kMutex) {
        return false;
    }
    const DWORD tid = KXCurrentThreadId();
    uint64_t state = m_state.load(std::memory_order_relaxed);
    if (static_cast<DWORD>(state) != tid) {
        return false;  // only the owner ever finds its own id here
    }
    if (m_dwRecursion > 1) {
        --m_dwRecursion;
        return true;
    }
    m_dwRecursion = 0;
    // Fast path: nobody waits, nothing else to note.
    if (state == tid && m_state.compare_exchange_strong(state, 0, std::memory_order_release,
                                                        std::memory_order_relaxed)) {
        ForgetOwned(this);
        return true;
    }
    bool orphan = false;
    {
        StateLock guard(this);
        m_state.store(kSlow, std::memory_order_relaxed);
        orphan = m_bOrphan;
        WakeWaiters();
    }
    ForgetOwned(this);
    if (orphan) {
        delete this;
    }
    return true;
}

void KXKernelObject::AbandonOwnedMutexes() {
    if (t_pOwned == nullptr) {
        return;
    }
    std::vector<KXKernelObject*> owned;
    owned.swap(*t_pOwned);
    delete t_pOwned;
    t_pOwned = nullptr;
    pthread_setspecific(OwnedKey(), nullptr);
    for (KXKernelObject* object : owned) {
        if (object->m_kind == kNamedMutex) {
            object->m_pNamed->ForgetOwner();
            object->Release();
            continue;
        }
        bool orphan = false;
        {
            StateLock guard(object);
            object->m_state.store(kSlow, std::memory_order_relaxed);
            object->m_dwRecursion = 0;
            object->m_bAbandoned = true;
            orphan = object->m_bOrphan;
            object->WakeWaiters();
        }
        if (orphan) {
            delete object;
        }
    }
}

void KXKernelObject::Set() {
    StateLock guard(this);
    m_bSignalled = true;
    WakeWaiters();
}

void KXKernelObject::Reset() {
    StateLock guard(this);
    m_bSignalled = false;
}

void KXKernelObject::WakeWaiters() {
    for (KXWaiter* waiter : m_waiters) {
        {
            std::lock_guard<std::mutex> guard(waiter->m_lock);
            waiter->m_bWoken = true;
        }
        // Notified after letting go of the waiter's lock, so the waiter does not wake only to
        // block on it. The waiter cannot be gone yet: it must take this object's lock (held
        // here) to leave the waiter list before its wait returns.
        waiter->m_cv.notify_one();
    }
}

void KXKernelObject::AddWaiter(KXWaiter* waiter) { m_waiters.push_back(waiter); }

void KXKernelObject::RemoveWaiter(KXWaiter* waiter) {
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end()) {
        m_waiters.erase(it);
    }
}

DWORD KXWaitForObjects(KXKernelObject* const* objects, DWORD count, bool waitAll, DWORD timeoutMs) {
    if (count == 0 || count > KX_MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<KXKernelObject*> sorted;
    if (waitAll && count > 1) {
        sorted = SortedByAddress(objects, count);
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    const bool anyNamed = std::any_of(objects, objects + count, [](KXKernelObject* o) {
        return o->GetKind() == KXKernelObject::kNamedMutex;
    });
    if (anyNamed && count == 1) {
        return objects[0]->TakeNamed(timeoutMs);
    }
    const DWORD tid = KXCurrentThreadId();
    if (count == 1) {
        // The common case first: one object that can be taken at once, without setting up
        // a waiter or reading the clock; a free or own mutex even without its lock.
        if (objects[0]->GetKind() == KXKernelObject::kMutex && objects[0]->TryFastLock(tid)) {
            return WAIT_OBJECT_0;
        }
        KXKernelObject::StateLock guard(objects[0]);
        DWORD taken = objects[0]->TryTakeFor(tid);
        if (taken != WAIT_TIMEOUT || timeoutMs == 0) {
            return taken;
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    KXWaiter waiter;
    // The waiter goes on each object during the first look at it and stays there until the
    // wait ends, so a change that happens while this thread looks at another object still
    // wakes it. Each object the waiter is on is held by a reference of the wait: a thread
    // that sets an event and then closes or destroys it at once does not pull the object
    // away from under a waiter that is still waking up.
    bool registered = false;  // the first look is over: the waiter is on every object
    DWORD nRegistered = 0;    // the waiter is on objects[0, nRegistered)
    auto enlist = [&](KXKernelObject* object) {
        object->AddWaiter(&waiter);
        object->AddRef();
    };
    auto unregister = [&] {
        for (DWORD i = 0; i < nRegistered; ++i) {
            {
                KXKernelObject::StateLock guard(objects[i]);
                objects[i]->RemoveWaiter(&waiter);
            }
            objects[i]->Release();
        }
    };

    for (;;) {
        if (!waitAll || count == 1) {
            for (DWORD i = 0; i < count; ++i) {
                KXKernelObject* object = objects[i];
                DWORD taken;
                {
                    KXKernelObject::StateLock guard(object);
                    taken = object->TryTakeFor(tid);
                    if (taken == WAIT_TIMEOUT && !registered && timeoutMs != 0) {
                        enlist(object);
                        nRegistered = i + 1;
                    }
                }
                if (taken != WAIT_TIMEOUT) {
                    unregister();
                    return taken == WAIT_FAILED ? WAIT_FAILED : taken + i;
                }
            }
        } else {
            for (KXKernelObject* object : sorted) {
                object->LockState();
            }
            DWORD result = KXKernelObject::TakeAll(objects, count, tid);
            if (result == WAIT_TIMEOUT && !registered && timeoutMs != 0) {
                for (KXKernelObject* object : sorted) {
                    enlist(object);
                }
                nRegistered = count;
            }
            for (KXKernelObject* object : sorted) {
                object->UnlockState();
            }
            if (result != WAIT_TIMEOUT) {
                unregister();
                return result;
            }
        }
        if (timeoutMs == 0) {
            return WAIT_TIMEOUT;
        }
        registered = true;

        // Named mutexes do not wake this thread: look again every kPollMs while one is
        // among the objects.
        std::unique_lock<std::mutex> guard(waiter.m_lock);
        auto woken = [&] { return waiter.m_bWoken; };
        if (anyNamed) {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMs);
            if (timeoutMs != INFINITE && deadline < until) {
                until = deadline;
            }
            waiter.m_cv.wait_until(guard, until, woken);
            if (!waiter.m_bWoken && timeoutMs != INFINITE &&
                std::chrono::steady_clock::now() >= deadline) {
                guard.unlock();
                unregister();
                return WAIT_TIMEOUT;
            }
        } else if (timeoutMs == INFINITE) {
            waiter.m_cv.wait(guard, woken);
        } else if (!waiter.m_cv.wait_until(guard, deadline, woken)) {
            guard.unlock();
            unregister();
            return WAIT_TIMEOUT;
        }
        waiter.m_bWoken = false;
    }
}
