#ifndef KXC_TESTS_SUPPORT_VTABLE_SLOT_H_
#define KXC_TESTS_SUPPORT_VTABLE_SLOT_H_

// VirtualSlot: the index of a virtual member function in its class's virtual table, for
// tests that check the order of an interface's slots.
//
// Under the Itanium C++ ABI (gcc and clang on Linux) a pointer to a virtual member
// function holds 1 + the slot's byte offset in its first word; a pointer to a non-virtual
// one holds the (even) function address. A CObject-derived class has GetRuntimeClass at 0,
// the destructor's two entries at 1 and 2, Serialize 3, AssertValid 4, Dump 5.

#include <cstddef>
#include <cstring>

template <class PMF>
std::ptrdiff_t VirtualSlot(PMF pmf) {
    static_assert(sizeof(PMF) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
    std::ptrdiff_t words[2];
    std::memcpy(words, &pmf, sizeof words);
    if ((words[0] & 1) == 0) {
        return -1;  // not virtual
    }
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

#endif  // KXC_TESTS_SUPPORT_VTABLE_SLOT_H_
