#include "kxc/platform/map.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

typedef CMap<DWORD, DWORD, int, int> CDWordToInt;

template <class MAP, class KEY, class VALUE>
std::vector<KEY> Walk(const MAP& map) {
    std::vector<KEY> keys;
    KEY key;
    VALUE value;
    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        map.GetNextAssoc(pos, key, value);
        keys.push_back(key);
    }
    return keys;
}

std::vector<DWORD> Keys(const CDWordToInt& map) { return Walk<CDWordToInt, DWORD, int>(map); }

TEST(CMap, IntegralKeysHashAsKeyShiftedRightByFour) {
    struct Case {
        DWORD key;
        UINT hash;
    } cases[] = {{0x0, 0}, {0xF, 0}, {0x10, 1}, {0x12345678, 0x1234567}, {0xFFFFFFFF, 0x0FFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(HashKey<DWORD>(c.key), c.hash) << c.key;
    }
    // A negative int hashes as its 32-bit pattern.
    EXPECT_EQ(HashKey<int>(-1), 0x0FFFFFFFu);
    int object;
    EXPECT_EQ(HashKey<void*>(&object),
              static_cast<UINT>(reinterpret_cast<uintptr_t>(&object) >> 4));
}

TEST(CMap, WalkGoesBucketByBucketAndEachChainFromItsNewestEntry) {
    // With 17 buckets: 0x00, 0x0F, 0x110 (17 -> 0) and 0x220 (34 -> 0) share bucket 0;
    // 0x10 and 0x15 share bucket 1; 0x20 is alone in bucket 2; 0xFFFFFFFF lands in 15.
    CDWordToInt map;
    for (DWORD key : {0x10u, 0x00u, 0xFFFFFFFFu, 0x20u, 0x110u, 0x15u, 0x220u, 0x0Fu}) {
        map.SetAt(key, static_cast<int>(key & 0xFF));
    }
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    EXPECT_EQ(map.GetCount(), 8);
    std::vector<DWORD> expected = {0x0F, 0x220, 0x110, 0x00, 0x15, 0x10, 0x20, 0xFFFFFFFF};
    EXPECT_EQ(Keys(map), expected);

    // Changing a value keeps the entry where it is.
    map[0x110] = 99;
    EXPECT_EQ(Keys(map), expected);
    int value = 0;
    EXPECT_TRUE(map.Lookup(0x110, value));
    EXPECT_EQ(value, 99);
    EXPECT_FALSE(map.Lookup(0x111, value));
    EXPECT_EQ(value, 99);  // left alone on a miss
}

TEST(CMap, InitHashTableSetsTheBucketCount) {
    // 0x2F0 >> 4 = 47: bucket 0 of 47, but bucket 13 of 17, so the order flips.
    CDWordToInt small;
    small[0x10] = 1;
    small[0x2F0] = 2;
    EXPECT_EQ(Keys(small), (std::vector<DWORD>{0x10, 0x2F0}));

    CDWordToInt sized;
    sized.InitHashTable(47);
    EXPECT_EQ(sized.GetHashTableSize(), 47u);
    sized[0x10] = 1;
    sized[0x2F0] = 2;
    EXPECT_EQ(Keys(sized), (std::vector<DWORD>{0x2F0, 0x10}));

    // Resizing a filled table keeps every entry, now placed by the new size.
    small.InitHashTable(47);
    EXPECT_EQ(Keys(small), (std::vector<DWORD>{0x2F0, 0x10}));
    small.InitHashTable(0);  // ignored
    EXPECT_EQ(small.GetHashTableSize(), 47u);

    // Emptying keeps the size.
    small.RemoveAll();
    EXPECT_TRUE(small.IsEmpty());
    EXPECT_EQ(small.GetHashTableSize(), 47u);
    EXPECT_EQ(small.GetStartPosition(), nullptr);
}

TEST(CMap, RemovingTheEntryJustReturnedKeepsTheWalkValid) {
    // Block size 3: the walk crosses several blocks, and emptying the map frees them all.
    CDWordToInt map(3);
    for (DWORD key = 0; key < 40; ++key) {
        map[key * 5] = static_cast<int>(key);
    }
    std::vector<DWORD> seen;
    DWORD key;
    int value;
    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        map.GetNextAssoc(pos, key, value);
        seen.push_back(key);
        if (value % 2 == 1) {
            EXPECT_TRUE(map.RemoveKey(key));
        }
    }
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(map.GetCount(), 20);
    EXPECT_FALSE(map.RemoveKey(5));  // already gone

    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        map.GetNextAssoc(pos, key, value);
        EXPECT_EQ(value % 2, 0);
        map.RemoveKey(key);
    }
    EXPECT_TRUE(map.IsEmpty());
    map[7] = 7;  // usable again after its blocks were freed
    EXPECT_EQ(map.GetSize(), 1);
}

TEST(CMap, TextKeysHashTheirBytes) {
    // hash = hash * 33 + byte, bytes taken as signed: 0xB9 adds -71.
    EXPECT_EQ(HashKey<LPCSTR>(""), 0u);
    EXPECT_EQ(HashKey<LPCSTR>("ab"), 97u * 33 + 98);
    EXPECT_EQ(HashKey<LPCSTR>("\xB9"), static_cast<UINT>(-71));
    EXPECT_EQ(HashKey<const CString&>(CString("ab")), HashKey<LPCSTR>("ab"));

    // "a" (97) and "r" (114) share bucket 12 of 17: the newer comes first.
    CMap<CString, LPCSTR, int, int> map;
    map.SetAt("a", 1);
    map.SetAt("r", 2);
    map.SetAt("b", 3);
    std::vector<CString> keys = Walk<decltype(map), CString, int>(map);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[0], "r");
    EXPECT_EQ(keys[1], "a");
    EXPECT_EQ(keys[2], "b");
    int value = 0;
    EXPECT_TRUE(map.Lookup("r", value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(map.Lookup("R", value));  // case-sensitive
}

struct CPairKey {
    DWORD dwMachineId;
    DWORD dwKind;
    bool operator==(const CPairKey& other) const {
        return dwMachineId == other.dwMachineId && dwKind == other.dwKind;
    }
};

}  // namespace

// A host-defined key type hashes through its own HashKey specialisation.
template <>
inline UINT HashKey<const CPairKey&>(const CPairKey& key) {
    return key.dwMachineId + key.dwKind;
}

namespace {

TEST(CMap, CustomKeysUseTheirHashKeySpecialisation) {
    CMap<CPairKey, const CPairKey&, int, int> map;
    map.InitHashTable(5);
    map[CPairKey{1, 2}] = 12;  // bucket 3
    map[CPairKey{2, 1}] = 21;  // bucket 3, so it heads the chain
    map[CPairKey{0, 0}] = 0;   // bucket 0
    std::vector<CPairKey> keys = Walk<decltype(map), CPairKey, int>(map);
    EXPECT_EQ(keys, (std::vector<CPairKey>{{0, 0}, {2, 1}, {1, 2}}));
    int value;
    EXPECT_TRUE(map.RemoveKey(CPairKey{1, 2}));
    EXPECT_FALSE(map.Lookup(CPairKey{1, 2}, value));
}

}  // namespace
