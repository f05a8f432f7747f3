/*
 * Checks CClientTableMap's walk snapshot through its public state fields. A ForEach walk fills the
 * snapshot, lookups and failed removals keep it, and new or removed keys clear it. g_nLiveRows
 * counts the live Row objects, so the tests can confirm that the map deletes its rows when it is
 * destroyed and on DeleteAll. Keys collects the keys in walk order.
 */
#include "kxc/client/client_table_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Rises in each Row constructor and falls in each destructor; tests that check it expect 0 once
// their maps are gone.
int g_nLiveRows = 0;

struct Row : CObject {
    Row() { ++g_nLiveRows; }
    ~Row() override { --g_nLiveRows; }
};

std::vector<DWORD> Keys(CClientTableMap& map) {
    std::vector<DWORD> keys;
    map.ForEach([&keys](DWORD dwKey, CObject*) { keys.push_back(dwKey); });
    return keys;
}

TEST(CClientTableMap, SnapshotSurvivesUpdatesButNotNewOrRemovedKeys) {
    CClientTableMap map;
    map.Insert(0x20, new Row);
    map.Insert(0x10, new Row);
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotNone);

    EXPECT_EQ(Keys(map), (std::vector<DWORD>{0x10, 0x20}));
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotValid);
    EXPECT_EQ(map.m_nSnapshot, 2);
    EXPECT_FALSE(map.m_bIterating);

    // Looking rows up and changing them in place leaves the snapshot as it is.
    EXPECT_NE(map.Lookup(0x20), nullptr);
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotValid);

    map.Insert(0x11, new Row);  // a new key: the next walk reads the map again
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotNone);
    EXPECT_EQ(Keys(map), (std::vector<DWORD>{0x11, 0x10, 0x20}));
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotValid);

    // Removing an absent key returns false and keeps the snapshot, since the key set did not
    // change.
    EXPECT_FALSE(map.Remove(0x99));
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotValid);
    EXPECT_TRUE(map.Remove(0x10));
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotNone);
    EXPECT_EQ(Keys(map), (std::vector<DWORD>{0x11, 0x20}));
}

TEST(CClientTableMap, TablesBeyondTheSnapshotAreWalkedWhole) {
    // One row more than the snapshot holds, and the snapshot's exact size.
    for (int nRows : {CClientTableMap::k_nMaxSnapshot, CClientTableMap::k_nMaxSnapshot + 1}) {
        SCOPED_TRACE(nRows);
        CClientTableMap map;
        map.InitHashTable(1009);
        for (int i = 0; i < nRows; ++i) {
            map.Insert(static_cast<DWORD>(i), new Row);
        }
        bool bFits = nRows <= CClientTableMap::k_nMaxSnapshot;
        // The second pass shows that a walk from a valid snapshot returns the same count as the
        // first walk.
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(static_cast<int>(Keys(map).size()), nRows) << "pass " << pass;
            EXPECT_EQ(map.m_eSnapshotState,
                      bFits ? CClientTableMap::snapshotValid : CClientTableMap::snapshotNone);
        }
    }
    // Each map is destroyed at the end of its loop iteration, so all of its rows must be gone
    // here.
    EXPECT_EQ(g_nLiveRows, 0);
}

TEST(CClientTableMap, RowsAreDestroyedWithTheMap) {
    {
        CClientTableMap map;
        map.Insert(1, new Row);
        map.Insert(2, new Row);
        // Keys leaves a valid snapshot, and destroying the map must still delete both rows.
        Keys(map);  // rows destroyed from a valid snapshot, too
        EXPECT_EQ(g_nLiveRows, 2);
    }
    EXPECT_EQ(g_nLiveRows, 0);

    CClientTableMap map;
    map.Insert(1, new Row);
    map.DeleteAll();
    EXPECT_EQ(g_nLiveRows, 0);
    EXPECT_EQ(map.GetCount(), 0);
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotNone);
}

TEST(CClientTableMap, AWalkEndsCleanlyWhenTheCallbackThrows) {
    CClientTableMap map;
    map.Insert(1, new Row);
    map.Insert(2, new Row);
    // The callback's exception reaches the caller. Afterwards m_bIterating is clear and the
    // snapshot is dropped, so a later walk still sees both keys.
    EXPECT_THROW(map.ForEach([](DWORD, CObject*) { throw 1; }), int);
    EXPECT_FALSE(map.m_bIterating);
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotNone);
    EXPECT_EQ(Keys(map).size(), 2u);
}

TEST(CClientTableMap, AWalkInsideAWalkLeavesTheSnapshotToTheOuterOne) {
    CClientTableMap map;
    for (DWORD key : {1, 2, 3}) {
        map.Insert(key, new Row);
    }
    int nInner = 0;
    // Each of the three outer callbacks walks all three keys, so nInner is 3 × 3 = 9. The outer
    // walk keeps snapshotValid with 3 entries.
    map.ForEach([&](DWORD, CObject*) { nInner += static_cast<int>(Keys(map).size()); });
    EXPECT_EQ(nInner, 9);
    EXPECT_EQ(map.m_eSnapshotState, CClientTableMap::snapshotValid);
    EXPECT_EQ(map.m_nSnapshot, 3);
}

}  // namespace
