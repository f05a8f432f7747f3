/*
 * Checks the dynamic array template through its DWORD and CString forms. It covers automatic
 * capacity growth and insert, remove, append and copy, including arguments that alias the array
 * itself. It also checks the serialized form: a 16-bit count that escapes to a 32-bit count, then
 * little-endian elements. Store and Load run Serialize through an archive on a memory block, so
 * the byte checks see exactly what Serialize wrote. Damaged input must raise the archive exception
 * with the expected cause and leave no large array behind.
 */
#include "kxc/platform/array.h"

#include <gtest/gtest.h>

#include <vector>

#include "kxc/platform/cstring.h"
#include "kxc/platform/mem_file.h"

namespace {

// Exposes the capacity, which only derived classes can see.
class CProbeArray : public CDWordArray {
public:
    // m_nMaxSize is the number of allocated slots, while GetSize reports the number in use.
    int Capacity() const { return m_nMaxSize; }
};

std::vector<DWORD> Elements(const CDWordArray& array) {
    return std::vector<DWORD>(array.GetData(), array.GetData() + array.GetSize());
}

TEST(CArray, AutomaticGrowthStepIsAnEighthOfTheSizeBetween4And1024) {
    // After n Adds from empty: steps of 4 up to size 36, then size / 8 (36 -> 40 -> 45).
    struct Case {
        int nAdds;
        int nCapacity;
    } cases[] = {{1, 4}, {4, 4}, {5, 8}, {33, 36}, {37, 40}, {41, 45}};
    // For 5 adds the fifth finds 4 slots full and grows by the minimum step of 4, giving 8.
    for (const Case& c : cases) {
        CProbeArray array;
        for (int i = 0; i < c.nAdds; ++i) {
            array.Add(static_cast<DWORD>(i));
        }
        EXPECT_EQ(array.Capacity(), c.nCapacity) << c.nAdds << " adds";
        EXPECT_EQ(array.GetUpperBound(), c.nAdds - 1);
    }

    CProbeArray big;
    big.SetSize(9000);  // more than the step asks for: exactly the size needed
    EXPECT_EQ(big.Capacity(), 9000);
    big.Add(1);  // 9000 / 8 = 1125, held to 1024
    EXPECT_EQ(big.Capacity(), 10024);
    big.FreeExtra();
    EXPECT_EQ(big.Capacity(), 9001);
    EXPECT_EQ(big[9000], 1u);
    EXPECT_EQ(big[8999], 0u);  // new elements are zero

    CProbeArray fixedStep;
    // The second argument fixes the growth step, so the first Add allocates 10 slots instead of 4.
    fixedStep.SetSize(0, 10);
    fixedStep.Add(1);
    EXPECT_EQ(fixedStep.Capacity(), 10);
    fixedStep.RemoveAll();
    // RemoveAll frees the storage as well as the elements.
    EXPECT_EQ(fixedStep.Capacity(), 0);
}

TEST(CArray, InsertRemoveAppendCopy) {
    CDWordArray array;
    array.Add(1);
    array.Add(4);
    array.InsertAt(1, 2, 2);  // 1 2 2 4
    array.SetAt(2, 3);        // 1 2 3 4
    array.InsertAt(6, 7);     // past the end: 1 2 3 4 0 0 7
    EXPECT_EQ(Elements(array), (std::vector<DWORD>{1, 2, 3, 4, 0, 0, 7}));
    // Removes the two zeros that the past-end insert left at indices 4 and 5.
    array.RemoveAt(4, 2);
    EXPECT_EQ(Elements(array), (std::vector<DWORD>{1, 2, 3, 4, 7}));
    // SetAtGrow extends the size to 7; the new slot at 5 is zero until ElementAt writes 8 through
    // the returned reference.
    array.SetAtGrow(6, 9);
    array.ElementAt(5) = 8;
    EXPECT_EQ(Elements(array), (std::vector<DWORD>{1, 2, 3, 4, 7, 8, 9}));

    CDWordArray other;
    other.Add(5);
    // Append must read the source before it grows its own storage; it returns the index of the
    // first appended element, here the old size 1.
    EXPECT_EQ(other.Append(other), 1);  // to itself
    // Inserting the array into itself at 0 doubles it again, from 5 5 to 5 5 5 5.
    other.InsertAt(0, &other);
    EXPECT_EQ(Elements(other), (std::vector<DWORD>{5, 5, 5, 5}));
    other.Copy(array);
    EXPECT_EQ(Elements(other), Elements(array));
    // Copying an array onto itself must leave its contents unchanged.
    other.Copy(other);
    EXPECT_EQ(Elements(other), Elements(array));
}

TEST(CArray, ElementsFromTheArrayItselfSurviveGrowth) {
    CArray<CString, const CString&> array;
    array.Add(CString("first"));
    for (int i = 0; i < 20; ++i) {
        array.Add(array[0]);  // storage moves while the argument refers into it
        // The inserted element is the last one, which moves while InsertAt shifts; each pass adds
        // two, so 1 + 2 * 20 = 41.
        array.InsertAt(1, array[array.GetUpperBound()]);
    }
    EXPECT_EQ(array.GetSize(), 41);
    EXPECT_EQ(array[40], "first");
    EXPECT_EQ(array[1], "first");
}

// Stores the array into a memory block and returns the bytes written.
std::vector<BYTE> Store(CDWordArray& array, size_t nBlock) {
    std::vector<BYTE> block(nBlock);
    CMemFile file(block.data(), static_cast<UINT>(block.size()));
    CArchive ar(&file, CArchive::store);
    array.Serialize(ar);
    // Closing flushes the buffered bytes into the block; only after that does the file position
    // count everything Serialize wrote.
    ar.Close();
    block.resize(file.GetPosition());
    return block;
}

void Load(CDWordArray& array, std::vector<BYTE>& bytes) {
    CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
    CArchive ar(&file, CArchive::load);
    array.Serialize(ar);
}

TEST(CArray, SerializeWritesTheCountThenLittleEndianElements) {
    CDWordArray array;
    array.Add(0x11223344);
    array.Add(1);
    std::vector<BYTE> bytes = Store(array, 64);
    // A 16-bit count of 2, then each DWORD as four little-endian bytes.
    EXPECT_EQ(bytes, (std::vector<BYTE>{0x02, 0x00, 0x44, 0x33, 0x22, 0x11, 0x01, 0, 0, 0}));

    CDWordArray loaded;
    loaded.Add(99);  // replaced by the load
    Load(loaded, bytes);
    EXPECT_EQ(Elements(loaded), Elements(array));
}

TEST(CArray, SerializeRoundTripsBothCountForms) {
    // 0xFFFE elements still fit the 16-bit count; 0xFFFF needs 0xFFFF and a 32-bit count.
    struct Case {
        int nCount;
        std::vector<BYTE> header;
    } cases[] = {{0, {0x00, 0x00}},
                 {0xFFFE, {0xFE, 0xFF}},
                 {0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
                 {0x10000, {0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nCount);
        CDWordArray array;
        array.SetSize(c.nCount);
        for (int i = 0; i < c.nCount; ++i) {
            array[i] = static_cast<DWORD>(i * 7);
        }
        // Sixteen spare bytes let an oversized output reach the size assertion instead of failing
        // when the archive flushes.
        std::vector<BYTE> bytes = Store(array, c.header.size() + 4 * c.nCount + 16);
        ASSERT_EQ(bytes.size(), c.header.size() + 4 * c.nCount);
        EXPECT_TRUE(std::equal(c.header.begin(), c.header.end(), bytes.begin()));
        CDWordArray loaded;
        Load(loaded, bytes);
        EXPECT_EQ(Elements(loaded), Elements(array));
    }
}

TEST(CArray, DamagedCountsFailWithoutClaimingTheirMemory) {
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        int nCause;
    } cases[] = {
        {"one element short", {0x02, 0x00, 1, 0, 0, 0, 2, 0, 0}, CArchiveException::endOfFile},
        {"count cut off", {0xFF, 0xFF, 0x00}, CArchiveException::endOfFile},
        {"huge count, little data",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0},
         CArchiveException::endOfFile},
        {"count above INT_MAX", {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}, CArchiveException::badIndex},
    };
    // In the huge case the 0xFFFF escape is followed by a 32-bit count of 0x7FFFFFFF with one
    // element of data. A 32-bit count with the top bit set is above INT_MAX and is refused as
    // badIndex.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDWordArray array;
        int nCause = -1;
        try {
            Load(array, c.bytes);
        } catch (CArchiveException* e) {
            nCause = e->m_cause;
            e->Delete();
        }
        EXPECT_EQ(nCause, c.nCause);
        // After a failure the array may hold at most 4096 elements, so a claimed count cannot be
        // allocated in full before the data runs out.
        EXPECT_LE(array.GetSize(), 4096);
    }
}

}  // namespace
