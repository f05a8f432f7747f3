#ifndef KXC_SYNC_INTERNAL_STATUS_AREA_H_
#define KXC_SYNC_INTERNAL_STATUS_AREA_H_

// This process's attachment to the shared lock-status area (auto_mutex_report.h).
//
// The area is attached on first use, by the first status write of the process, never at
// load: a process that never reports leaves the area alone. A block that this process
// creates starts zero-filled; a block that exists already holds the entries of other
// reporting processes and is used as it is. At process end the attachment is closed
// (removing the name if this process created the block); from then on the area is
// absent and is never attached again.
//
// Every write to the area, and every snapshot, holds the block's "_syncher" mutex
// (StatusAreaLock), so writers of different mutexes and of different processes cannot
// corrupt the counts.
//
// Thread safety: all functions may be called from any thread.

#include "kxc/sync/auto_mutex_report.h"

// The area, attaching to it first when this process has not yet done so. Null when the
// block cannot be had (for instance an existing block of the wrong size or owner) or the
// process is past its end.
AUTOMUTEX_REPORT* StatusAreaAttach();

// The area if this process is attached to it, else null. Never attaches.
AUTOMUTEX_REPORT* StatusAreaFind();

// Holds the area's "_syncher" mutex for its scope. Another process may hold that mutex
// for as long as it likes, so the wait is bounded (kWaitMs); after a time-out IsLocked is
// false and the caller must leave the area alone. An owner that died holding the mutex
// hands it on (the area may then be half-written, which readers survive by clamping).
class StatusAreaLock {
public:
    static constexpr DWORD kWaitMs = 200;

    StatusAreaLock();
    ~StatusAreaLock();
    StatusAreaLock(const StatusAreaLock&) = delete;
    StatusAreaLock& operator=(const StatusAreaLock&) = delete;

    bool IsLocked() const { return m_hMutex != nullptr; }

private:
    HANDLE m_hMutex;  // the held mutex, null when not held
};

#endif  // KXC_SYNC_INTERNAL_STATUS_AREA_H_
