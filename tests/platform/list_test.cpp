#include "kxc/platform/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxc/platform/cstring.h"

namespace {

template <class LIST>
std::vector<int> Forward(const LIST& list) {
    std::vector<int> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        out.push_back(list.GetNext(pos));
    }
    return out;
}

template <class LIST>
std::vector<int> Backward(const LIST& list) {
    std::vector<int> out;
    for (POSITION pos = list.GetTailPosition(); pos != nullptr;) {
        out.insert(out.begin(), list.GetPrev(pos));
    }
    return out;
}

TEST(CList, AddInsertAndRemoveKeepTheOrder) {
    CList<int, int> list(2);  // small blocks: nodes come from several
    list.AddTail(2);
    list.AddHead(1);
    POSITION four = list.AddTail(4);
    list.InsertBefore(four, 3);
    list.InsertAfter(four, 5);
    list.InsertBefore(nullptr, 0);  // NULL: at the head
    list.InsertAfter(nullptr, 6);   // NULL: at the tail
    EXPECT_EQ(Forward(list), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Backward(list), Forward(list));  // the back links agree
    EXPECT_EQ(list.GetCount(), 7);
    EXPECT_EQ(list.GetHead(), 0);
    EXPECT_EQ(list.GetTail(), 6);

    EXPECT_EQ(list.RemoveHead(), 0);
    EXPECT_EQ(list.RemoveTail(), 6);
    list.RemoveAt(four);
    list.SetAt(list.FindIndex(0), 10);
    EXPECT_EQ(Forward(list), (std::vector<int>{10, 2, 3, 5}));
    EXPECT_EQ(Backward(list), Forward(list));
    EXPECT_EQ(list.FindIndex(4), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
    EXPECT_EQ(list.GetAt(list.FindIndex(3)), 5);

    while (!list.IsEmpty()) {
        list.RemoveTail();
    }
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    list.AddTail(9);  // usable again after its blocks were freed
    EXPECT_EQ(Forward(list), (std::vector<int>{9}));
}

TEST(CList, FindStartsAfterTheGivenPosition) {
    CPtrList list;
    int a, b;
    list.AddTail(&a);
    list.AddTail(&b);
    list.AddTail(&a);
    POSITION first = list.Find(&a);
    EXPECT_EQ(first, list.GetHeadPosition());
    POSITION second = list.Find(&a, first);
    EXPECT_EQ(second, list.GetTailPosition());
    EXPECT_EQ(list.Find(&a, second), nullptr);
    EXPECT_EQ(list.Find(nullptr), nullptr);
}

TEST(CList, RemovingTheElementJustWalkedPastKeepsTheWalkValid) {
    CList<int, int> list(3);
    for (int i = 0; i < 10; ++i) {
        list.AddTail(i);
    }
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        POSITION current = pos;
        if (list.GetNext(pos) % 3 != 0) {
            list.RemoveAt(current);
        }
    }
    EXPECT_EQ(Forward(list), (std::vector<int>{0, 3, 6, 9}));
}

TEST(CList, ListsCanBeAddedToThemselves) {
    CList<CString, const CString&> list;
    list.AddTail(CString("x"));
    list.AddTail(CString("y"));
    list.AddTail(&list);
    list.AddHead(&list);
    ASSERT_EQ(list.GetCount(), 8);
    CString joined;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        joined += list.GetNext(pos);
    }
    EXPECT_EQ(joined, "xyxyxyxy");
    // An element of the list itself can be added: nodes never move.
    list.AddTail(list.GetHead());
    EXPECT_EQ(list.GetTail(), "x");
}

// A list that keeps one block goes on working through empty-and-refill cycles of more
// than one block's worth, emptied element by element and all at once: the kept block's
// slots are all free again each time (the sanitizer builds would see a slot used twice).
TEST(CList, KeepingOneBlockSurvivesEmptyAndRefill) {
    CList<CString, const CString&> list(4);
    list.SetKeepOneBlock(true);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 10; ++i) {
            list.AddTail(CString(std::string(40, static_cast<char>('a' + i)).c_str()));
        }
        ASSERT_EQ(list.GetCount(), 10);
        int i = 0;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr; ++i) {
            EXPECT_EQ(list.GetNext(pos), std::string(40, static_cast<char>('a' + i)).c_str());
        }
        if (round % 2 == 0) {
            while (!list.IsEmpty()) {
                list.RemoveHead();
            }
        } else {
            list.RemoveAll();
        }
    }
    list.AddTail(CString("last"));
    EXPECT_EQ(list.GetHead(), "last");
}

}  // namespace
