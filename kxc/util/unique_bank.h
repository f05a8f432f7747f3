#ifndef KXC_UTIL_UNIQUE_BANK_H_
#define KXC_UTIL_UNIQUE_BANK_H_

// CUniqueBank: a directory that gives each named piece of data (a text name and an untyped
// pointer) one entry with a reference count. The data pointer is the entry's "sign": code
// that holds the pointer can find the name again, count references on it and remove it.
//
// Look-ups:
// - by name: hashed, exact and case-sensitive. GetOriginalData and GetSign of a name that
//   has no entry create one (data null, count 0) and return null.
// - by sign (GetIndexKey, AddRef, DelRef, RemoveOriginalData): a full walk of the map in
//   its iteration order (bucket by bucket from bucket 0, each chain from its head; a new
//   entry goes to the head of its chain), taking the first entry whose data equals the
//   sign. The cost grows with the table size (43219 buckets) and the number of entries.
// - an unknown sign stands for the empty name: AddRef and DelRef count on the entry of
//   the empty name (creating it, with null data, when missing), so AddRef of an unknown
//   sign returns 1 the first time; RemoveOriginalData removes the empty name's entry.
// Reference counts never end an entry: DelRef to 0 or below keeps it.
//
// Ownership: the bank never owns, copies or frees the data; it keeps the pointer, the name
// and the count. pThis points at the most recently constructed bank, and is set to null
// when any bank is destroyed.
//
// Thread safety: no lock is taken; one bank must be used by one thread at a time, or its
// users serialise their calls.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/object.h"

class KXC_API CUniqueBank : public CObject {
public:
    CUniqueBank();
    ~CUniqueBank() noexcept(false) override;

    // REQUIRES (every name below): name is not null.
    // Drops any entry of name, then enters name with data and count 0.
    void SetOriginalData(char const* name, void* data);
    // The data of name's entry (null for a new entry, see above).
    void* GetOriginalData(char const* name);
    // The sign of name: the same as GetOriginalData.
    void* GetSign(char const* name);
    // sign itself.
    void* GetOriginalData_fromSign(void* sign);
    // Stores the name of the first entry whose data is sign in `name` and returns true;
    // false, with `name` untouched, when there is none.
    bool GetIndexKey(void* sign, CString& name);
    // Adds 1 to (DelRef: takes 1 from) the count of sign's entry and returns the new count.
    int AddRef(void* sign);
    int DelRef(void* sign);
    // Removes sign's entry.
    void RemoveOriginalData(void* sign);

    // The most recently constructed bank, or null once a bank has been destroyed.
    static CUniqueBank* pThis;

private:
    struct CEntry {
        void* pData = nullptr;
        int nRefCount = 0;
    };

    CString NameOfSign(void* sign);
    int CountOn(void* sign, int nDelta);

    CMap<CString, const char*, CEntry, CEntry&> m_mapData;
};

#endif  // KXC_UTIL_UNIQUE_BANK_H_
