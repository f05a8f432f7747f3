/*
 * Tests CMachines, a list of DWORD ids. Find gives the index of the first match or -1. Assignment
 * replaces whatever the target held, even when a list is assigned to itself. Serialize stores a
 * count and then the ids, and on load replaces the list's contents.
 */
#include "kxc/client/machines.h"

#include <gtest/gtest.h>

#include <vector>

#include "kxc/platform/archive.h"
#include "kxc/platform/mem_file.h"

namespace {

// Copies the ids in order into a vector, so EXPECT_EQ can compare two whole lists.
std::vector<DWORD> Ids(const CMachines& list) {
    return std::vector<DWORD>(list.GetData(), list.GetData() + list.GetSize());
}

void Fill(CMachines& list, std::vector<DWORD> ids) {
    for (DWORD id : ids) {
        list.Add(id);
    }
}

TEST(CMachines, FindReturnsTheFirstMatch) {
    CMachines list;
    EXPECT_EQ(list.Find(3), -1);
    // Id 3 sits at both 0 and 2, so Find(3) must return 0. The all-ones id at index 3 must still
    // be found.
    Fill(list, {3, 7, 3, 0xFFFFFFFF});
    EXPECT_EQ(list.Find(3), 0);
    EXPECT_EQ(list.Find(7), 1);
    EXPECT_EQ(list.Find(0xFFFFFFFF), 3);
    EXPECT_EQ(list.Find(1), -1);
}

TEST(CMachines, AssignmentMakesAnExactCopy) {
    CMachines source;
    Fill(source, {2, 5, 9});

    struct Case {
        const char* name;
        std::vector<DWORD> before;
    } cases[] = {{"empty", {}}, {"shorter", {1}}, {"longer", {8, 8, 8, 8, 8, 8}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMachines target;
        Fill(target, c.before);
        // Targets that start empty, shorter and longer than the source all end equal to it. The
        // result must be the target itself, so assignments can chain.
        CMachines& result = (target = source);
        EXPECT_EQ(&result, &target);
        EXPECT_EQ(Ids(target), (std::vector<DWORD>{2, 5, 9}));
        EXPECT_EQ(Ids(source), (std::vector<DWORD>{2, 5, 9}));
    }

    // Emptying before appending must not lose a list assigned to itself.
    CMachines& self = source;
    source = self;
    EXPECT_EQ(Ids(source), (std::vector<DWORD>{2, 5, 9}));
}

TEST(CMachines, SerializeWritesCountThenRawIdsAndReadsThemBack) {
    BYTE block[64] = {};
    CMemFile file(block, sizeof block);
    CMachines stored;
    Fill(stored, {1, 0x01020304});
    {
        CArchive ar(&file, CArchive::store);
        stored.Serialize(ar);
    }
    // For {1, 0x01020304}: the count 2 as two little-endian bytes, then each id as four
    // little-endian bytes, 2 + 2 * 4 = 10 bytes.
    const BYTE expected[] = {0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
    // The storing archive is destroyed at the end of its block before this check. A position of
    // exactly 10 shows that nothing beyond the count and ids was written.
    ASSERT_EQ(file.GetPosition(), sizeof expected);
    EXPECT_EQ(std::vector<BYTE>(block, block + sizeof expected),
              std::vector<BYTE>(expected, expected + sizeof expected));

    file.SeekToBegin();
    CMachines loaded;
    Fill(loaded, {7, 7, 7});  // loading replaces what was there
    CArchive ar(&file, CArchive::load);
    loaded.Serialize(ar);
    EXPECT_EQ(Ids(loaded), Ids(stored));
}

}  // namespace
