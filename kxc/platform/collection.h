#ifndef KXC_PLATFORM_COLLECTION_H_
#define KXC_PLATFORM_COLLECTION_H_

// What the linked list (CList) and the hashed map (CMap) share: the POSITION cursor and
// the element comparison.
//
// A POSITION is an opaque cursor into one list or map. NULL (nullptr) means "no element":
// the end of a walk, or an empty collection. A position stays valid until the element it
// names is removed or the collection is emptied.
//
// CompareElements decides equality for CMap keys and CList::Find. The default uses
// operator==; specialise it for an element type that has none.

#include "kxc/platform/win_types.h"

struct CPositionTag;
typedef CPositionTag* POSITION;

template <class TYPE, class ARG_TYPE>
inline BOOL CompareElements(const TYPE* pElement1, const ARG_TYPE* pElement2) {
    return *pElement1 == *pElement2;
}

#endif  // KXC_PLATFORM_COLLECTION_H_
