/*
 * Keeps one process-wide map from 32-bit handle values to entries, guarded by a mutex. Insert
 * picks the next free counter value. Find copies an entry and, for a kernel object, takes a
 * reference before unlocking. Remove takes the entry out, and the caller then releases or closes
 * it outside the lock.
 */
#include "kxc/platform/internal/handle_table.h"

#include <mutex>
#include <unordered_map>

#include "kxc/platform/internal/kernel_object_impl.h"
#include "kxc/platform/last_error.h"

namespace {

struct Entry {
    KXKernelObject* m_pKernelObject;  // one reference; null for other kinds
    void* m_pObject;
    KXHANDLECLOSEPROC m_pfnClose;
};

class HandleTable {
public:
    HANDLE Insert(const Entry& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        DWORD value;
        do {
            value = ++m_dwLast;
        } while (value == 0 || value == 0xFFFFFFFFu || m_entries.count(value) != 0);
        m_entries.emplace(value, entry);
        return ToHandle(value);
    }

    bool Find(HANDLE h, Entry* entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(ToValue(h));
        if (it == m_entries.end()) {
            return false;
        }
        *entry = it->second;
        if (entry->m_pKernelObject != nullptr) {
            // The reference is taken under the lock, so a concurrent KXCloseHandle cannot free the
            // object before the caller uses it.
            entry->m_pKernelObject->AddRef();
        }
        return true;
    }

    bool Remove(HANDLE h, Entry* entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_entries.find(ToValue(h));
        if (it == m_entries.end()) {
            return false;
        }
        *entry = it->second;
        m_entries.erase(it);
        // No close happens here: the caller does it after the lock is released, which keeps this
        // lock a leaf.
        return true;
    }

private:
    static HANDLE ToHandle(DWORD value) {
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    }
    // A pointer above 32 bits is never one of ours; make it miss.
    static DWORD ToValue(HANDLE h) {
        uintptr_t raw = reinterpret_cast<uintptr_t>(h);
        return raw > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(raw);
    }

    std::mutex m_lock;
    DWORD m_dwLast = 0;                          // guarded by m_lock
    std::unordered_map<DWORD, Entry> m_entries;  // guarded by m_lock
};

// Never destroyed: threads and static objects of hosts may close handles during exit.
HandleTable& Table() {
    static HandleTable* table = new HandleTable();
    return *table;
}

}  // namespace

HANDLE KXInsertKernelObject(KXKernelObject* object) {
    return Table().Insert(Entry{object, nullptr, nullptr});
}

KXKernelObject* KXLookupKernelObject(HANDLE h) {
    Entry entry;
    if (!Table().Find(h, &entry) || entry.m_pKernelObject == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return entry.m_pKernelObject;
}

HANDLE KXRegisterHandle(void* object, KXHANDLECLOSEPROC close) {
    if (close == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Table().Insert(Entry{nullptr, object, close});
}

void* KXGetHandleObject(HANDLE h, KXHANDLECLOSEPROC close) {
    Entry entry;
    if (!Table().Find(h, &entry)) {
        return nullptr;
    }
    if (entry.m_pKernelObject != nullptr) {
        // Drops the reference Find took, because a kernel object is never what this call returns.
        entry.m_pKernelObject->Release();
        return nullptr;
    }
    // The close function identifies the kind of object, so an object registered by another module
    // under a different close function is not handed out.
    return entry.m_pfnClose == close ? entry.m_pObject : nullptr;
}

bool KXCloseHandle(HANDLE h) {
    Entry entry;
    if (!Table().Remove(h, &entry)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (entry.m_pKernelObject != nullptr) {
        entry.m_pKernelObject->Release();
    } else {
        entry.m_pfnClose(entry.m_pObject);
    }
    return true;
}
