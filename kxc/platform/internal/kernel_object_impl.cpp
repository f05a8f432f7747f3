#include "kxc/platform/internal/kernel_object_impl.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "kxc/platform/kernel_object.h"
#include "kxc/platform/last_error.h"
#include "kxc/platform/thread.h"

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

}  // namespace

KXKernelObject* KXKernelObject::NewMutex(bool initialOwner) {
    auto* object = new KXKernelObject(kMutex);
    if (initialOwner) {
        std::lock_guard<std::mutex> guard(object->m_lock);
        object->AcquireFor(GetCurrentThreadId());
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

void KXKernelObject::Release() {
    if (m_nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

bool KXKernelObject::IsSignalledFor(DWORD tid) const {
    if (m_kind == kMutex) {
        return m_dwOwner == 0 || m_dwOwner == tid;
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
    if (m_dwOwner == tid) {
        ++m_dwRecursion;
        return false;
    }
    m_dwOwner = tid;
    m_dwRecursion = 1;
    // The owner list keeps the object alive until the owner lets go or ends.
    AddRef();
    Owned().push_back(this);
    bool abandoned = m_bAbandoned;
    m_bAbandoned = false;
    return abandoned;
}

bool KXKernelObject::ReleaseMutex() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_kind != kMutex || m_dwOwner == 0 || m_dwOwner != GetCurrentThreadId()) {
            return false;
        }
        if (--m_dwRecursion != 0) {
            return true;
        }
        m_dwOwner = 0;
        WakeWaiters();
    }
    // The last reference may be the owner list's; drop it outside the object lock.
    auto& list = Owned();
    auto it = std::find(list.rbegin(), list.rend(), this);
    if (it != list.rend()) {
        list.erase(std::next(it).base());
        Release();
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
        {
            std::lock_guard<std::mutex> guard(object->m_lock);
            object->m_dwOwner = 0;
            object->m_dwRecursion = 0;
            object->m_bAbandoned = true;
            object->WakeWaiters();
        }
        object->Release();
    }
}

void KXKernelObject::Set() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignalled = true;
    WakeWaiters();
}

void KXKernelObject::Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignalled = false;
}

void KXKernelObject::WakeWaiters() {
    for (KXWaiter* waiter : m_waiters) {
        std::lock_guard<std::mutex> guard(waiter->m_lock);
        waiter->m_bWoken = true;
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
    const DWORD tid = GetCurrentThreadId();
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
                std::lock_guard<std::mutex> guard(objects[i]->m_lock);
                objects[i]->RemoveWaiter(&waiter);
            }
            objects[i]->Release();
        }
    };

    for (;;) {
        if (!waitAll || count == 1) {
            for (DWORD i = 0; i < count; ++i) {
                KXKernelObject* object = objects[i];
                std::unique_lock<std::mutex> guard(object->m_lock);
                if (object->IsSignalledFor(tid)) {
                    bool abandoned = object->AcquireFor(tid);
                    guard.unlock();
                    unregister();
                    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                }
                if (!registered && timeoutMs != 0) {
                    enlist(object);
                    nRegistered = i + 1;
                }
            }
        } else {
            for (KXKernelObject* object : sorted) {
                object->m_lock.lock();
            }
            bool all = std::all_of(sorted.begin(), sorted.end(),
                                   [tid](KXKernelObject* o) { return o->IsSignalledFor(tid); });
            DWORD result = WAIT_TIMEOUT;
            if (all) {
                result = WAIT_OBJECT_0;
                for (DWORD i = 0; i < count; ++i) {
                    if (objects[i]->AcquireFor(tid) && result == WAIT_OBJECT_0) {
                        result = WAIT_ABANDONED_0 + i;
                    }
                }
            } else if (!registered && timeoutMs != 0) {
                for (KXKernelObject* object : sorted) {
                    enlist(object);
                }
                nRegistered = count;
            }
            for (KXKernelObject* object : sorted) {
                object->m_lock.unlock();
            }
            if (all) {
                unregister();
                return result;
            }
        }
        if (timeoutMs == 0) {
            return WAIT_TIMEOUT;
        }
        registered = true;

        std::unique_lock<std::mutex> guard(waiter.m_lock);
        if (timeoutMs == INFINITE) {
            waiter.m_cv.wait(guard, [&] { return waiter.m_bWoken; });
        } else if (!waiter.m_cv.wait_until(guard, deadline, [&] { return waiter.m_bWoken; })) {
            guard.unlock();
            unregister();
            return WAIT_TIMEOUT;
        }
        waiter.m_bWoken = false;
    }
}
