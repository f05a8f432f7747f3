#ifndef KXC_UTIL_HOLDERS_H_
#define KXC_UTIL_HOLDERS_H_

// CPtrHolder and CObHolder: tiny owners that free what they hold when they are destroyed,
// unless it was handed back with Release.
//
// Ownership: Hold takes over the pointer; a pointer held before is forgotten, not freed.
// Release gives the pointer back to the caller without freeing it. Holders cannot be
// copied: two copies would free the same pointer twice.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.

#include "kxc/platform/export.h"
#include "kxc/platform/object.h"

// Holds raw memory and frees it with the plain deallocation operator (::operator delete);
// no destructor of the pointed-to object runs.
class KXC_API CPtrHolder {
public:
    CPtrHolder() = default;
    CPtrHolder(const CPtrHolder&) = delete;
    CPtrHolder& operator=(const CPtrHolder&) = delete;
    ~CPtrHolder();

    // REQUIRES: p is null or comes from ::operator new or a non-array new of a type whose
    // destructor does nothing.
    void Hold(void* p) { m_p = p; }
    void Release() { m_p = nullptr; }

    void* m_p = nullptr;
};

// Holds an object and deletes it through its virtual destructor.
class KXC_API CObHolder {
public:
    CObHolder() = default;
    CObHolder(const CObHolder&) = delete;
    CObHolder& operator=(const CObHolder&) = delete;
    virtual ~CObHolder();

    // REQUIRES: p is null or comes from new.
    void Hold(CObject* p) { m_pOb = p; }
    void Release() { m_pOb = nullptr; }

    CObject* m_pOb = nullptr;
};

#endif  // KXC_UTIL_HOLDERS_H_
