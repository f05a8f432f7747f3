#ifndef KXC_PLATFORM_CRITICAL_SECTION_H_
#define KXC_PLATFORM_CRITICAL_SECTION_H_

// CRITICAL_SECTION: a recursive lock of one process, without a handle.
//
// The thread that holds it may enter again; it is free once every Enter has been matched
// by a Leave. Leaving a section the thread does not hold does nothing. A thread that ends
// while holding one leaves it held for good (unlike a mutex, nothing detects this).
//
// Ownership: the caller owns the storage. Initialize before first use and Delete after the
// last one; Delete while any thread holds or waits for the section is a caller error.
//
// Thread safety: Enter/TryEnter/Leave may be called from any thread; Initialize and Delete
// from one thread while no other uses the section.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

struct CRITICAL_SECTION {
    // Space for the system's recursive lock; its layout is private to the library.
    alignas(16) unsigned char m_opaque[64];
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

KXC_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
KXC_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
// Blocks without limit until the calling thread holds the section.
KXC_API void EnterCriticalSection(CRITICAL_SECTION* cs);
// Takes the section if that is possible without waiting. TRUE when the thread holds it now.
KXC_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
KXC_API void LeaveCriticalSection(CRITICAL_SECTION* cs);

#endif  // KXC_PLATFORM_CRITICAL_SECTION_H_
