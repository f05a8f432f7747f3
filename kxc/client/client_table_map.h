#ifndef KXC_CLIENT_CLIENT_TABLE_MAP_H_
#define KXC_CLIENT_CLIENT_TABLE_MAP_H_

// CClientTableMap: the rows of one client table, keyed by a 32-bit row key, with a
// snapshot that makes repeated walks over an unchanged table cheap.
//
// The map owns its rows: Remove and DeleteAll destroy them through their virtual
// destructor. Rows live in m_map (17 buckets unless InitHashTable says otherwise, block
// size 10).
//
// Snapshot: a full walk of the map copies every (key, row) pair into m_snapshot, in map
// order. Later walks read the snapshot instead of the map until a key is added or removed
// (changing an existing row keeps it valid, since the row object stays the same). The
// snapshot has room for k_nMaxSnapshot pairs; a larger table is walked over the map every
// time, so any number of rows is walked whole. m_eSnapshotState: snapshotNone (no valid
// snapshot), snapshotValid, snapshotBuilding (a walk is filling it).
//
// Locking: every operation takes m_mapLock, a CSyncRecurseChecker that marks the section
// and never waits or excludes. The owning table takes its own lock first, never the
// other way round.
//
// Thread safety: none of its own; the owning table's users serialise all calls (see
// zt_client_table_base.h).

#include <functional>

#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"
#include "kxc/sync/checking_locks.h"

class KXC_API CClientTableMap : public CObject {
public:
    static constexpr int k_nMaxSnapshot = 3000;
    enum { snapshotNone = 0, snapshotValid = 1, snapshotBuilding = 2 };

    struct SNAPSHOTENTRY {
        DWORD dwKey;
        CObject* pElement;
    };

    CClientTableMap();
    // Destroys the rows still held.
    ~CClientTableMap() noexcept(false) override;

    // The row under dwKey, or null.
    CObject* Lookup(DWORD dwKey);
    // Stores pElement under dwKey and takes ownership of it; the snapshot is invalidated.
    // REQUIRES: dwKey is not in the map; pElement is not null.
    void Insert(DWORD dwKey, CObject* pElement);
    // Destroys the row under dwKey and removes the key; false when there was none. The
    // snapshot is invalidated after a removal; the last removal frees the map's storage.
    bool Remove(DWORD dwKey);
    // Destroys every row (one walk), empties the map and invalidates the snapshot.
    void DeleteAll();

    int GetCount();
    // Replaces the bucket array by nHashSize empty buckets (rows already held are placed
    // in them again). A size of 0 is ignored.
    void InitHashTable(UINT nHashSize);

    // Calls fn(key, row) for every row, in map order (from the snapshot when it is valid).
    // REQUIRES: fn does not add or remove rows.
    void ForEach(const std::function<void(DWORD, CObject*)>& fn);

    int m_nSnapshot;
    SNAPSHOTENTRY m_snapshot[k_nMaxSnapshot];
    int m_eSnapshotState;
    CMap<DWORD, DWORD, CObject*, CObject*> m_map;
    bool m_bIterating;
    CSyncRecurseChecker m_mapLock;

private:
    void InvalidateSnapshot();
    void WalkMap(const std::function<void(DWORD, CObject*)>& fn, bool bRecord);
};

#endif  // KXC_CLIENT_CLIENT_TABLE_MAP_H_
