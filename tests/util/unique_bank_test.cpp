/*
 * Tests CUniqueBank, which keeps entries by case-sensitive name. Each entry has data, a sign
 * (equal to the data in these tests) and a reference count held on whichever entry a sign finds.
 * Lookup by sign walks the map bucket by bucket and takes the first match. A sign that matches
 * nothing resolves to the empty name's entry, and looking up an unknown name creates an entry with
 * null data.
 */
#include "kxc/util/unique_bank.h"

#include <gtest/gtest.h>

#include "kxc/platform/map.h"

namespace {

int g_a = 0;
int g_b = 0;
// Two distinct non-null addresses serve as data; the tests only compare them.
void* const p = &g_a;
void* const q = &g_b;

TEST(UniqueBank, NameAndSignFindEachOther) {
    CUniqueBank bank;
    bank.SetOriginalData("a", p);
    EXPECT_EQ(bank.GetSign("a"), p);
    EXPECT_EQ(bank.GetOriginalData("a"), p);
    EXPECT_EQ(bank.GetOriginalData_fromSign(p), p);
    CString name = "untouched";
    EXPECT_TRUE(bank.GetIndexKey(p, name));
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(bank.GetOriginalData("A"), nullptr);  // names are case-sensitive
}

TEST(UniqueBank, CountsOnTheSignAndSetResetsIt) {
    CUniqueBank bank;
    bank.SetOriginalData("a", p);
    EXPECT_EQ(bank.AddRef(p), 1);
    EXPECT_EQ(bank.AddRef(p), 2);
    EXPECT_EQ(bank.DelRef(p), 1);
    EXPECT_EQ(bank.DelRef(p), 0);
    // Counts are not floored at zero, and reaching zero does not remove the entry.
    EXPECT_EQ(bank.DelRef(p), -1);  // the entry stays at 0 and below
    EXPECT_EQ(bank.GetOriginalData("a"), p);

    // Replacing a name's data restarts its count from 0 and leaves no entry with the old sign.
    bank.SetOriginalData("a", q);
    EXPECT_EQ(bank.AddRef(q), 1);  // the count started again from 0
    CString name = "untouched";
    EXPECT_FALSE(bank.GetIndexKey(p, name));
    EXPECT_STREQ(name, "untouched");
}

TEST(UniqueBank, LookingUpAnUnknownNameLeavesANullEntry) {
    CUniqueBank bank;
    bank.SetOriginalData("a", p);
    EXPECT_EQ(bank.GetOriginalData("b"), nullptr);
    CString name;
    EXPECT_TRUE(bank.GetIndexKey(nullptr, name));
    EXPECT_STREQ(name, "b");
}

TEST(UniqueBank, RemoveBySign) {
    CUniqueBank bank;
    bank.SetOriginalData("a", p);
    bank.SetOriginalData("b", q);
    bank.RemoveOriginalData(p);
    CString name;
    EXPECT_FALSE(bank.GetIndexKey(p, name));
    EXPECT_EQ(bank.GetOriginalData("b"), q);
    EXPECT_EQ(bank.GetOriginalData("a"), nullptr);
}

TEST(UniqueBank, AnUnknownSignStandsForTheEmptyName) {
    CUniqueBank bank;
    bank.SetOriginalData("a", p);
    EXPECT_EQ(bank.AddRef(q), 1);
    EXPECT_EQ(bank.AddRef(q), 2);
    EXPECT_EQ(bank.DelRef(q), 1);
    CString name = "untouched";
    EXPECT_TRUE(bank.GetIndexKey(nullptr, name));  // the empty name's entry has null data
    EXPECT_STREQ(name, "");

    bank.RemoveOriginalData(q);  // removes the empty name's entry, nothing else
    name = "untouched";
    EXPECT_FALSE(bank.GetIndexKey(nullptr, name));
    EXPECT_EQ(bank.GetOriginalData("a"), p);
}

TEST(UniqueBank, SharedSignsResolveInMapOrder) {
    // The walk goes bucket by bucket, so the name in the lower bucket wins whatever the
    // order of entry.
    const char* first = "alpha";
    const char* second = "omega";
    // Each name's bucket is taken as its HashKey modulo 43219, and the names are ordered so that
    // `first` is the one the walk meets first. The assert requires the buckets to differ.
    UINT bucketFirst = HashKey<const char*>(first) % 43219;
    UINT bucketSecond = HashKey<const char*>(second) % 43219;
    ASSERT_NE(bucketFirst, bucketSecond);
    if (bucketFirst > bucketSecond) {
        std::swap(first, second);
    }
    CUniqueBank bank;
    bank.SetOriginalData(second, p);
    bank.SetOriginalData(first, p);
    CString name;
    EXPECT_TRUE(bank.GetIndexKey(p, name));
    EXPECT_STREQ(name, first);
    EXPECT_EQ(bank.AddRef(p), 1);
    // Only the entry found first is removed; the other entry still holds p.
    bank.RemoveOriginalData(p);
    EXPECT_TRUE(bank.GetIndexKey(p, name));
    EXPECT_STREQ(name, second);
    EXPECT_EQ(bank.AddRef(p), 1);  // the count was on the other entry
}

TEST(UniqueBank, PThisFollowsTheLatestBank) {
    {
        CUniqueBank first;
        EXPECT_EQ(CUniqueBank::pThis, &first);
        CUniqueBank second;
        EXPECT_EQ(CUniqueBank::pThis, &second);
    }
    // Constructing a bank points pThis at it, and once both banks are destroyed pThis is null
    // again.
    EXPECT_EQ(CUniqueBank::pThis, nullptr);
}

}  // namespace
