#ifndef KXC_PLATFORM_ARRAY_H_
#define KXC_PLATFORM_ARRAY_H_

// CArray: a growable array of TYPE (members take ARG_TYPE, usually `const TYPE&`);
// CDWordArray is the array of DWORD values.
//
// Fields, in order: the element storage (owned), the number of elements, the allocated
// capacity, the growth step (0 = automatic). A new array has all four 0.
//
// Growth: when the array needs more room than is allocated, the new capacity is the
// larger of the size needed and the old capacity plus the growth step; the automatic step
// (growth step 0) is the current size / 8, at least 4 and at most 1024. Indices are ints;
// new elements are value-initialised (0 for numbers). Storage is freed when the size
// becomes 0 through SetSize or RemoveAll, and trimmed to the size by FreeExtra.
//
// Serialize: storing writes the element count with CArchive::WriteCount, then the
// elements (SerializeElements below; a DWORD as 4 little-endian bytes). Loading reads the
// count, resizes the array to it and reads the elements, taking memory in step with the
// data actually read, so a damaged count fails with CArchiveException (endOfFile) rather
// than claiming memory first. A count above INT_MAX throws CArchiveException (badIndex).
// After a failed load the array holds the elements read so far followed by zeros.
//
// Indices outside 0..GetUpperBound() are caller errors (REQUIRES below). Pointers and
// references to elements are invalidated by any call that changes the size.
//
// Thread safety: distinct objects safe; one object must be guarded by its users.
// Ownership: the array owns its TYPE copies; pointer elements are not freed by it.

#include <algorithm>
#include <cassert>
#include <climits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "kxc/platform/archive.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"

// Stores or loads nCount elements as their bytes in memory (little-endian numbers; a
// DWORD is 4 bytes). Only trivially copyable types have this default form; specialise
// SerializeElements for any other element type. The default for such types throws
// CArchiveException (generic), as does a short load (endOfFile).
template <class TYPE>
void SerializeElements(CArchive& ar, TYPE* pElements, int nCount) {
    if constexpr (std::is_trivially_copyable_v<TYPE>) {
        UINT nBytes = static_cast<UINT>(sizeof(TYPE) * static_cast<size_t>(nCount));
        if (ar.IsStoring()) {
            ar.Write(pElements, nBytes);
        } else if (ar.Read(pElements, nBytes) != nBytes) {
            throw new CArchiveException(CArchiveException::endOfFile);
        }
    } else {
        throw new CArchiveException(CArchiveException::generic);
    }
}

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    CArray() = default;
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;
    ~CArray() noexcept(false) override { RemoveAll(); }

    int GetSize() const { return m_nSize; }
    int GetCount() const { return m_nSize; }
    BOOL IsEmpty() const { return m_nSize == 0; }
    int GetUpperBound() const { return m_nSize - 1; }

    // Sets the size (new elements value-initialised, removed ones destroyed) and, when
    // nGrowBy >= 0, the growth step. A negative nNewSize is taken as 0.
    void SetSize(int nNewSize, int nGrowBy = -1) {
        if (nGrowBy >= 0) {
            m_nGrowBy = nGrowBy;
        }
        if (nNewSize <= 0) {
            Reallocate(0);
            return;
        }
        if (nNewSize > m_nMaxSize) {
            int nStep = m_nGrowBy > 0 ? m_nGrowBy : std::clamp(m_nSize / 8, 4, 1024);
            long long nWanted = static_cast<long long>(m_nMaxSize) + nStep;
            Reallocate(static_cast<int>(std::clamp<long long>(nWanted, nNewSize, INT_MAX)));
        }
        for (int i = m_nSize; i < nNewSize; ++i) {
            ::new (static_cast<void*>(m_pData + i)) TYPE();
        }
        std::destroy(m_pData + std::min(m_nSize, nNewSize), m_pData + m_nSize);
        m_nSize = nNewSize;
    }

    // Gives back the capacity beyond the size.
    void FreeExtra() {
        if (m_nMaxSize != m_nSize) {
            Reallocate(m_nSize);
        }
    }

    void RemoveAll() { SetSize(0); }

    // REQUIRES (all element access): 0 <= nIndex <= GetUpperBound().
    const TYPE& GetAt(int nIndex) const { return m_pData[Checked(nIndex)]; }
    TYPE& GetAt(int nIndex) { return m_pData[Checked(nIndex)]; }
    void SetAt(int nIndex, ARG_TYPE newElement) { m_pData[Checked(nIndex)] = newElement; }
    TYPE& ElementAt(int nIndex) { return m_pData[Checked(nIndex)]; }
    const TYPE& operator[](int nIndex) const { return GetAt(nIndex); }
    TYPE& operator[](int nIndex) { return GetAt(nIndex); }

    const TYPE* GetData() const { return m_pData; }
    TYPE* GetData() { return m_pData; }

    // Sets the element at nIndex, growing the array to nIndex + 1 when needed. The element
    // may come from this array.
    // REQUIRES: nIndex >= 0.
    void SetAtGrow(int nIndex, ARG_TYPE newElement) {
        assert(nIndex >= 0);
        if (nIndex < m_nSize) {
            m_pData[nIndex] = newElement;
            return;
        }
        TYPE copy(newElement);  // newElement may live in the storage about to move
        SetSize(nIndex + 1);
        m_pData[nIndex] = std::move(copy);
    }

    // Appends newElement; returns its index.
    int Add(ARG_TYPE newElement) {
        int nIndex = m_nSize;
        SetAtGrow(nIndex, newElement);
        return nIndex;
    }

    // Appends copies of src's elements (src may be this array); returns the index of the
    // first one.
    int Append(const CArray& src) {
        int nOldSize = m_nSize;
        int nCount = src.m_nSize;
        SetSize(nOldSize + nCount);
        std::copy(src.m_pData, src.m_pData + nCount, m_pData + nOldSize);
        return nOldSize;
    }

    // Makes this array an element-by-element copy of src.
    void Copy(const CArray& src) {
        if (this != &src) {
            SetSize(src.m_nSize);
            std::copy(src.m_pData, src.m_pData + src.m_nSize, m_pData);
        }
    }

    // Inserts nCount copies of newElement before nIndex; an index at or past the end
    // first grows the array to nIndex.
    // REQUIRES: nIndex >= 0.
    void InsertAt(int nIndex, ARG_TYPE newElement, int nCount = 1) {
        assert(nIndex >= 0);
        if (nCount <= 0) {
            return;
        }
        TYPE copy(newElement);
        int nOldSize = m_nSize;
        SetSize(std::max(nIndex, nOldSize) + nCount);
        if (nIndex < nOldSize) {
            std::move_backward(m_pData + nIndex, m_pData + nOldSize, m_pData + m_nSize);
        }
        std::fill(m_pData + nIndex, m_pData + nIndex + nCount, copy);
    }

    // Inserts copies of all of pNewArray's elements before nStartIndex (pNewArray may be
    // this array).
    void InsertAt(int nStartIndex, CArray* pNewArray) {
        if (pNewArray == this) {
            CArray copy;
            copy.Copy(*this);
            InsertAt(nStartIndex, &copy);
            return;
        }
        if (pNewArray->m_nSize > 0) {
            InsertAt(nStartIndex, pNewArray->m_pData[0], pNewArray->m_nSize);
            std::copy(pNewArray->m_pData, pNewArray->m_pData + pNewArray->m_nSize,
                      m_pData + nStartIndex);
        }
    }

    // Removes nCount elements from nIndex on; the capacity stays.
    // REQUIRES: 0 <= nIndex, 0 <= nCount, nIndex + nCount <= GetSize().
    void RemoveAt(int nIndex, int nCount = 1) {
        assert(nIndex >= 0 && nCount >= 0 && nIndex + nCount <= m_nSize);
        std::move(m_pData + nIndex + nCount, m_pData + m_nSize, m_pData + nIndex);
        std::destroy(m_pData + m_nSize - nCount, m_pData + m_nSize);
        m_nSize -= nCount;
    }

    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar.WriteCount(static_cast<DWORD>(m_nSize));
            SerializeElements(ar, m_pData, m_nSize);
            return;
        }
        DWORD dwCount = ar.ReadCount();
        if (dwCount > static_cast<DWORD>(INT_MAX)) {
            throw new CArchiveException(CArchiveException::badIndex);
        }
        int nCount = static_cast<int>(dwCount);
        SetSize(0);
        // Each step at most doubles what has been read, so memory follows the data.
        for (int nDone = 0; nDone < nCount;) {
            int nPart = std::min(nCount - nDone, std::max(nDone, 4096));
            SetSize(nDone + nPart);
            SerializeElements(ar, m_pData + nDone, nPart);
            nDone += nPart;
        }
    }

protected:
    TYPE* m_pData = nullptr;
    int m_nSize = 0;
    int m_nMaxSize = 0;
    int m_nGrowBy = 0;

private:
    int Checked(int nIndex) const {
        assert(nIndex >= 0 && nIndex < m_nSize);
        return nIndex;
    }

    // Moves the first nNewMax elements to storage for nNewMax elements and destroys the
    // rest; a capacity of 0 frees the storage.
    void Reallocate(int nNewMax) {
        int nKeep = std::min(m_nSize, nNewMax);
        TYPE* pNew = nullptr;
        if (nNewMax > 0) {
            pNew = std::allocator<TYPE>().allocate(nNewMax);
            std::uninitialized_move(m_pData, m_pData + nKeep, pNew);
        }
        std::destroy(m_pData, m_pData + m_nSize);
        if (m_pData != nullptr) {
            std::allocator<TYPE>().deallocate(m_pData, m_nMaxSize);
        }
        m_pData = pNew;
        m_nSize = nKeep;
        m_nMaxSize = nNewMax;
    }
};

typedef CArray<DWORD, DWORD> CDWordArray;

#endif  // KXC_PLATFORM_ARRAY_H_
