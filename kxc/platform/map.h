#ifndef KXC_PLATFORM_MAP_H_
#define KXC_PLATFORM_MAP_H_

// CMap: a hashed map from KEY to VALUE with a fixed number of buckets.
//
// KEY and VALUE are the stored types; ARG_KEY and ARG_VALUE the types the members take
// (usually `const T&`, or the plain type for small values): CMap<DWORD, DWORD, int, int>,
// CMap<CString, const char*, ENTRY, ENTRY&>.
//
// Placement and order are part of the contract, since status dumps and other texts list
// entries in map order:
// - A key goes to bucket HashKey<ARG_KEY>(key) % GetHashTableSize().
// - HashKey of an integral key (DWORD, int, ...) is (UINT)key >> 4; of a pointer, the
//   pointer value >> 4; of a text (const char*, CString), HashKey over its bytes below.
//   Specialise HashKey<ARG_KEY> for any other key type.
// - A new entry goes to the head of its bucket's chain.
// - A walk (GetStartPosition, then GetNextAssoc until the position is NULL) visits the
//   buckets from 0 upwards and each chain from its head.
// - The table has 17 buckets unless InitHashTable says otherwise.
//
// Changing the map during a walk: removing the entry that GetNextAssoc has just returned,
// or changing the value of any existing key, is allowed and does not disturb the walk.
// Adding keys during a walk is allowed but the new keys may or may not be visited; removing
// the entry that the next position names invalidates that position.
//
// Memory: entries are allocated in blocks of nBlockSize entries (constructor argument);
// the blocks are freed when the map becomes empty. The bucket array is allocated by
// InitHashTable or by the first insertion.
//
// Thread safety: distinct objects safe; one object must be guarded by its users.
// Ownership: the map owns its KEY and VALUE copies; values that are pointers are not
// freed by the map.

#include <cassert>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kxc/platform/collection.h"
#include "kxc/platform/cstring.h"
#include "kxc/platform/node_blocks.h"
#include "kxc/platform/object.h"

template <class ARG_KEY>
inline UINT HashKey(ARG_KEY key) {
    using K = std::decay_t<ARG_KEY>;
    static_assert(std::is_integral_v<K> || std::is_enum_v<K> || std::is_pointer_v<K>,
                  "specialise HashKey<ARG_KEY> for this key type");
    if constexpr (std::is_pointer_v<K>) {
        return static_cast<UINT>(reinterpret_cast<uintptr_t>(key) >> 4);
    } else if constexpr (sizeof(K) <= sizeof(DWORD)) {
        // Through DWORD first, so that a negative int hashes as its 32-bit pattern.
        return static_cast<DWORD>(key) >> 4;
    } else {
        return static_cast<UINT>(static_cast<uint64_t>(key) >> 4);
    }
}

// Text keys: hash = hash * 33 + byte over the text, from 0. Each byte is added as a
// signed char, so texts with bytes of 0x80 and above (code page 949) land in the same
// buckets on every build, whatever the signedness of char.
template <>
inline UINT HashKey<LPCSTR>(LPCSTR key) {
    UINT nHash = 0;
    for (; *key != '\0'; ++key) {
        nHash = (nHash << 5) + nHash + static_cast<UINT>(static_cast<signed char>(*key));
    }
    return nHash;
}

template <>
inline UINT HashKey<const CString&>(const CString& key) {
    return HashKey<LPCSTR>(key);
}

template <>
inline UINT HashKey<CString>(CString key) {
    return HashKey<LPCSTR>(key);
}

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
public:
    explicit CMap(int nBlockSize = 10) : m_nodes(nBlockSize) {}
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;
    ~CMap() noexcept(false) override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // Copies the value of key into rValue and returns TRUE, or returns FALSE and leaves
    // rValue alone.
    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        const CAssoc* pAssoc = Find(key);
        if (pAssoc == nullptr) {
            return FALSE;
        }
        rValue = pAssoc->value;
        return TRUE;
    }

    // The value of key, inserted default-constructed (zero for scalars) when missing.
    // The reference stays valid until the key is removed.
    VALUE& operator[](ARG_KEY key) {
        CAssoc* pAssoc = Find(key);
        if (pAssoc != nullptr) {
            return pAssoc->value;
        }
        if (m_buckets.empty()) {
            m_buckets.assign(m_nHashTableSize, nullptr);
        }
        UINT nBucket = HashKey<ARG_KEY>(key) % m_nHashTableSize;
        pAssoc = m_nodes.New(key, nBucket, m_buckets[nBucket]);
        m_buckets[nBucket] = pAssoc;
        ++m_nCount;
        return pAssoc->value;
    }

    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }

    // Removes key; FALSE when it was not there.
    BOOL RemoveKey(ARG_KEY key) {
        if (m_buckets.empty()) {
            return FALSE;
        }
        CAssoc** ppLink = &m_buckets[HashKey<ARG_KEY>(key) % m_nHashTableSize];
        for (CAssoc* pAssoc = *ppLink; pAssoc != nullptr; pAssoc = *ppLink) {
            if (CompareElements(&pAssoc->key, &key)) {
                *ppLink = pAssoc->pNext;
                m_nodes.Delete(pAssoc);
                if (--m_nCount == 0) {
                    m_nodes.FreeBlocks();
                }
                return TRUE;
            }
            ppLink = &pAssoc->pNext;
        }
        return FALSE;
    }

    // Removes every entry and frees the bucket array and the entry blocks. The table size
    // is kept.
    void RemoveAll() {
        for (CAssoc* pHead : m_buckets) {
            while (pHead != nullptr) {
                CAssoc* pNext = pHead->pNext;
                m_nodes.Delete(pHead);
                pHead = pNext;
            }
        }
        m_buckets.clear();
        m_buckets.shrink_to_fit();
        m_nCount = 0;
        m_nodes.FreeBlocks();
    }

    // Position of the first entry in map order, NULL when the map is empty.
    POSITION GetStartPosition() const { return ToPosition(FirstFrom(0)); }

    // Returns the entry at rNextPosition and moves rNextPosition to the entry after it
    // (NULL after the last).
    // REQUIRES: rNextPosition is a valid, non-NULL position of this map.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        assert(rNextPosition != nullptr);
        const CAssoc* pAssoc = reinterpret_cast<const CAssoc*>(rNextPosition);
        rKey = pAssoc->key;
        rValue = pAssoc->value;
        const CAssoc* pNext =
            pAssoc->pNext != nullptr ? pAssoc->pNext : FirstFrom(pAssoc->nBucket + 1);
        rNextPosition = ToPosition(pNext);
    }

    UINT GetHashTableSize() const { return m_nHashTableSize; }

    // Sets the number of buckets; with bAllocNow the empty bucket array is allocated at
    // once, otherwise at the first insertion. A size of 0 is ignored. Entries already in
    // the map are moved to their buckets under the new size, each to the head of its chain
    // in the order of the old walk.
    void InitHashTable(UINT nHashSize, BOOL bAllocNow = TRUE) {
        if (nHashSize == 0) {
            return;
        }
        std::vector<CAssoc*> old;
        old.swap(m_buckets);
        m_nHashTableSize = nHashSize;
        if (bAllocNow || m_nCount > 0) {
            m_buckets.assign(m_nHashTableSize, nullptr);
        }
        for (CAssoc* pAssoc : old) {
            while (pAssoc != nullptr) {
                CAssoc* pNext = pAssoc->pNext;
                pAssoc->nBucket = HashKey<ARG_KEY>(pAssoc->key) % m_nHashTableSize;
                pAssoc->pNext = m_buckets[pAssoc->nBucket];
                m_buckets[pAssoc->nBucket] = pAssoc;
                pAssoc = pNext;
            }
        }
    }

private:
    struct CAssoc {
        CAssoc(ARG_KEY k, UINT bucket, CAssoc* next) : pNext(next), nBucket(bucket), key(k) {}
        CAssoc* pNext;
        UINT nBucket;
        KEY key;
        VALUE value{};
    };

    static POSITION ToPosition(const CAssoc* pAssoc) {
        return reinterpret_cast<POSITION>(const_cast<CAssoc*>(pAssoc));
    }

    // The head of the first non-empty bucket at or after nBucket, or null.
    const CAssoc* FirstFrom(UINT nBucket) const {
        for (; nBucket < m_buckets.size(); ++nBucket) {
            if (m_buckets[nBucket] != nullptr) {
                return m_buckets[nBucket];
            }
        }
        return nullptr;
    }

    CAssoc* Find(ARG_KEY key) const {
        if (m_buckets.empty()) {
            return nullptr;
        }
        for (CAssoc* pAssoc = m_buckets[HashKey<ARG_KEY>(key) % m_nHashTableSize];
             pAssoc != nullptr; pAssoc = pAssoc->pNext) {
            if (CompareElements(&pAssoc->key, &key)) {
                return pAssoc;
            }
        }
        return nullptr;
    }

    std::vector<CAssoc*> m_buckets;  // empty until allocated
    UINT m_nHashTableSize = 17;
    int m_nCount = 0;
    CNodeBlocks<CAssoc> m_nodes;
};

#endif  // KXC_PLATFORM_MAP_H_
