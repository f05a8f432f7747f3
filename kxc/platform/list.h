#ifndef KXC_PLATFORM_LIST_H_
#define KXC_PLATFORM_LIST_H_

// CList: a doubly linked list of TYPE (members take ARG_TYPE, usually `const TYPE&`);
// CPtrList is the list of untyped pointers.
//
// Positions (POSITION) name nodes: GetHeadPosition/GetTailPosition start a walk, GetNext
// and GetPrev return the element at a position and move it on (to NULL past either end).
// A position stays valid until its node is removed; removing the element that GetNext has
// just returned (RemoveAt of the position saved before the call) keeps the walk valid.
//
// Memory: nodes are allocated in blocks of nBlockSize nodes (constructor argument); when
// the last element leaves, all node blocks are freed (all but one after
// SetKeepOneBlock(true), for a list that often runs empty and fills again).
//
// Thread safety: distinct objects safe; one object must be guarded by its users.
// Ownership: the list owns its TYPE copies; pointer elements are not freed by the list.
// Failure: GetHead/GetTail/RemoveHead/RemoveTail on an empty list and NULL positions
// given to GetNext, GetPrev, GetAt, SetAt, RemoveAt are caller errors (REQUIRES below).

#include <cassert>
#include <utility>

#include "kxc/platform/collection.h"
#include "kxc/platform/node_blocks.h"
#include "kxc/platform/object.h"

template <class TYPE, class ARG_TYPE = const TYPE&>
class CList : public CObject {
private:
    struct CNode {
        CNode(ARG_TYPE element, CNode* prev, CNode* next)
            : pNext(next), pPrev(prev), data(element) {}
        CNode* pNext;
        CNode* pPrev;
        TYPE data;
    };

public:
    explicit CList(int nBlockSize = 10) : m_nodes(nBlockSize) {}
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;
    ~CList() noexcept(false) override { RemoveAll(); }

    int GetCount() const { return m_nCount; }
    int GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }

    // REQUIRES: the list is not empty.
    TYPE& GetHead() { return NonEmpty(m_pHead)->data; }
    const TYPE& GetHead() const { return NonEmpty(m_pHead)->data; }
    TYPE& GetTail() { return NonEmpty(m_pTail)->data; }
    const TYPE& GetTail() const { return NonEmpty(m_pTail)->data; }

    // Remove and return the first / last element.
    // REQUIRES: the list is not empty.
    TYPE RemoveHead() {
        CNode* pNode = NonEmpty(m_pHead);
        TYPE element = std::move(pNode->data);
        Unlink(pNode);
        return element;
    }
    TYPE RemoveTail() {
        CNode* pNode = NonEmpty(m_pTail);
        TYPE element = std::move(pNode->data);
        Unlink(pNode);
        return element;
    }

    POSITION AddHead(ARG_TYPE newElement) { return ToPosition(Link(newElement, nullptr, m_pHead)); }
    POSITION AddTail(ARG_TYPE newElement) { return ToPosition(Link(newElement, m_pTail, nullptr)); }

    // Append copies of all of pNewList's elements, keeping their order. A list may be
    // added to itself (its elements are then doubled).
    void AddHead(CList* pNewList) {
        CNode* pNode = pNewList->m_pTail;
        for (int n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pPrev) {
            AddHead(pNode->data);
        }
    }
    void AddTail(CList* pNewList) {
        CNode* pNode = pNewList->m_pHead;
        for (int n = pNewList->m_nCount; n > 0; --n, pNode = pNode->pNext) {
            AddTail(pNode->data);
        }
    }

    // Whether a list that runs empty keeps one node block for its next elements.
    void SetKeepOneBlock(bool bKeep) { m_nodes.SetKeepOneBlock(bKeep); }

    void RemoveAll() {
        while (m_pHead != nullptr) {
            CNode* pNext = m_pHead->pNext;
            m_nodes.Delete(m_pHead);
            m_pHead = pNext;
        }
        m_pTail = nullptr;
        m_nCount = 0;
        m_nodes.FreeBlocks();
    }

    POSITION GetHeadPosition() const { return ToPosition(m_pHead); }
    POSITION GetTailPosition() const { return ToPosition(m_pTail); }

    // Return the element at rPosition and move rPosition to the next / previous node.
    // REQUIRES: rPosition is a valid, non-NULL position of this list.
    TYPE& GetNext(POSITION& rPosition) { return Step(rPosition, &CNode::pNext); }
    const TYPE& GetNext(POSITION& rPosition) const { return Step(rPosition, &CNode::pNext); }
    TYPE& GetPrev(POSITION& rPosition) { return Step(rPosition, &CNode::pPrev); }
    const TYPE& GetPrev(POSITION& rPosition) const { return Step(rPosition, &CNode::pPrev); }

    // REQUIRES (all four): position is a valid, non-NULL position of this list.
    TYPE& GetAt(POSITION position) { return ToNode(position)->data; }
    const TYPE& GetAt(POSITION position) const { return ToNode(position)->data; }
    void SetAt(POSITION pos, ARG_TYPE newElement) { ToNode(pos)->data = newElement; }
    void RemoveAt(POSITION position) { Unlink(ToNode(position)); }

    // Insert next to position and return the new node's position. A NULL position inserts
    // at the head (InsertBefore) or the tail (InsertAfter).
    POSITION InsertBefore(POSITION position, ARG_TYPE newElement) {
        if (position == nullptr) {
            return AddHead(newElement);
        }
        CNode* pOld = ToNode(position);
        return ToPosition(Link(newElement, pOld->pPrev, pOld));
    }
    POSITION InsertAfter(POSITION position, ARG_TYPE newElement) {
        if (position == nullptr) {
            return AddTail(newElement);
        }
        CNode* pOld = ToNode(position);
        return ToPosition(Link(newElement, pOld, pOld->pNext));
    }

    // Position of the first element equal to searchValue, starting after startAfter (from
    // the head when NULL); NULL when there is none.
    POSITION Find(ARG_TYPE searchValue, POSITION startAfter = nullptr) const {
        CNode* pNode = startAfter == nullptr ? m_pHead : ToNode(startAfter)->pNext;
        for (; pNode != nullptr; pNode = pNode->pNext) {
            if (CompareElements(&pNode->data, &searchValue)) {
                return ToPosition(pNode);
            }
        }
        return nullptr;
    }

    // Position of the element at nIndex (0 = head); NULL when nIndex is out of range.
    POSITION FindIndex(int nIndex) const {
        if (nIndex < 0 || nIndex >= m_nCount) {
            return nullptr;
        }
        CNode* pNode = m_pHead;
        while (nIndex-- > 0) {
            pNode = pNode->pNext;
        }
        return ToPosition(pNode);
    }

private:
    static POSITION ToPosition(CNode* pNode) { return reinterpret_cast<POSITION>(pNode); }
    static CNode* ToNode(POSITION position) {
        assert(position != nullptr);
        return reinterpret_cast<CNode*>(position);
    }
    // The element at rPosition; rPosition moves along the link pLink (next or previous).
    static TYPE& Step(POSITION& rPosition, CNode* CNode::*pLink) {
        CNode* pNode = ToNode(rPosition);
        rPosition = ToPosition(pNode->*pLink);
        return pNode->data;
    }
    static CNode* NonEmpty(CNode* pEnd) {
        assert(pEnd != nullptr);
        return pEnd;
    }

    // Creates a node between pPrev and pNext (either may be null at an end).
    CNode* Link(ARG_TYPE element, CNode* pPrev, CNode* pNext) {
        CNode* pNode = m_nodes.New(element, pPrev, pNext);
        (pPrev != nullptr ? pPrev->pNext : m_pHead) = pNode;
        (pNext != nullptr ? pNext->pPrev : m_pTail) = pNode;
        ++m_nCount;
        return pNode;
    }

    void Unlink(CNode* pNode) {
        (pNode->pPrev != nullptr ? pNode->pPrev->pNext : m_pHead) = pNode->pNext;
        (pNode->pNext != nullptr ? pNode->pNext->pPrev : m_pTail) = pNode->pPrev;
        m_nodes.Delete(pNode);
        if (--m_nCount == 0) {
            m_nodes.FreeBlocks();
        }
    }

    CNode* m_pHead = nullptr;
    CNode* m_pTail = nullptr;
    int m_nCount = 0;
    CNodeBlocks<CNode> m_nodes;
};

typedef CList<void*, void*> CPtrList;

#endif  // KXC_PLATFORM_LIST_H_
