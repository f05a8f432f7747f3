#ifndef KXC_UTIL_SHARED_MEMORY_H_
#define KXC_UTIL_SHARED_MEMORY_H_

// CSharedMemory: a block of memory known by a name, seen by every process of the user.
//
// One process creates the block (Create), others attach to it (Open); each gets a
// pointer into its own view. The block lives in system memory only (see
// kxc/platform/file_mapping.h for names, modes and who may open a block). With each block
// goes a named mutex, the block's name followed by "_syncher", which the object keeps
// open for users who cooperate on the block's contents; the library itself never waits on
// it for a caller. The block's contents are the user's: no header, no bookkeeping.
//
// The object that created a block removes its name when it closes: later Opens of the
// name fail, later Creates make a new block. Close never unmaps the view: a pointer taken
// from GetMemPtr stays readable and writable at the same address until the process ends,
// also after the object has been closed and destroyed.
//
// Thread safety: the object is not locked. One thread creates, opens and closes it; any
// thread may call GetMemPtr and GetSize afterwards. Access to the block itself is the
// users' business (GetSyncher).
//
// Blocking: Create may wait a few hundred milliseconds at most for a block that another
// process is creating at the same moment.

#include "kxc/platform/export.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class KXC_API CSharedMemory {
public:
    // Detached.
    CSharedMemory();
    // Create(lpszName, nSize) when bCreate, else Open(lpszName, nSize); the result is not
    // kept: test GetMemPtr.
    CSharedMemory(const char* lpszName, int nSize, bool bCreate);
    // Close.
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Creates the block of nSize bytes (zero-filled), or attaches to it when it exists
    // already and is at least nSize bytes. An attached object is closed first.
    // Returns false, leaving the object detached, when: the name is null or nSize is not
    // positive; the "_syncher" mutex cannot be made; the block cannot be
    // made or is smaller than nSize or is not private to the user; it cannot be mapped.
    // The "_syncher" handle stays open after a failure that comes after it was made.
    bool Create(const char* lpszName, int nSize);

    // Attaches to a block that another object created, mapping its first nSize bytes
    // (fewer than the block holds is fine). The "_syncher" mutex is opened if it exists.
    // An attached object is closed first.
    // Returns false, leaving the object detached, when: the name is null or nSize is not
    // positive; no block of that name exists; it is smaller than nSize or not
    // private to the user; it cannot be mapped.
    bool Open(const char* lpszName, int nSize);

    // Detaches: closes the mapping (removing the name if this object created the block)
    // and the "_syncher" handle; GetMemPtr becomes null and GetSize 0. The view stays
    // mapped. Safe on a detached object.
    void Close();

    void* GetMemPtr();
    int GetSize();

    // The "_syncher" mutex of the attached block (its handle is null when detached, or
    // after an Open that found no such mutex).
    CMutex& GetSyncher() { return m_syncher; }

private:
    // Replaces the handle in m_syncher, closing the one it held.
    void SetSyncher(HANDLE hMutex);
    // Maps nSize bytes of hMapping and keeps both; on failure closes hMapping. False for a
    // null hMapping.
    bool Attach(HANDLE hMapping, int nSize);

    void* m_pMem;       // start of this process's view; null when detached
    int m_nSize;        // size of the view in bytes; 0 when detached
    HANDLE m_hMapping;  // the block's mapping; null when detached
    CMutex m_syncher;   // the block's name followed by "_syncher"
};

#endif  // KXC_UTIL_SHARED_MEMORY_H_
