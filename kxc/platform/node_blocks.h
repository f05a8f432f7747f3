#ifndef KXC_PLATFORM_NODE_BLOCKS_H_
#define KXC_PLATFORM_NODE_BLOCKS_H_

// CNodeBlocks: the node allocator of CList and CMap.
//
// Nodes are carved from blocks of a fixed number of nodes (the collection's "allocation
// block size"), so a collection calls the heap once per block rather than once per
// element. A freed node goes to a free list and is reused before a new block is taken.
// Blocks are returned to the heap only by FreeBlocks, which the collections call when
// their last element leaves; with SetKeepOneBlock the newest block stays for the next
// element instead, so a collection that often runs empty and fills again does not go to
// the heap each time.
//
// Thread safety: none; the owning collection serialises all calls.
// Ownership: the blocks belong to this object; nodes handed out by New must be given back
// with Delete before FreeBlocks or destruction.

#include <new>
#include <utility>

template <class NODE>
class CNodeBlocks {
public:
    // A block size below 1 is taken as 10.
    explicit CNodeBlocks(int nBlockSize) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
    CNodeBlocks(const CNodeBlocks&) = delete;
    CNodeBlocks& operator=(const CNodeBlocks&) = delete;
    ~CNodeBlocks() {
        m_bKeepOneBlock = false;
        FreeBlocks();
    }

    // Constructs a node from args in a free slot. If the constructor throws, the slot
    // goes back to the free list and the exception passes on.
    template <class... ARGS>
    NODE* New(ARGS&&... args) {
        if (m_pFree == nullptr) {
            AddBlock();
        }
        Slot* pSlot = m_pFree;
        m_pFree = pSlot->pNext;
        try {
            return new (pSlot->bytes) NODE(std::forward<ARGS>(args)...);
        } catch (...) {
            pSlot->pNext = m_pFree;
            m_pFree = pSlot;
            throw;
        }
    }

    // Destroys a node from New and puts its slot on the free list.
    void Delete(NODE* pNode) {
        pNode->~NODE();
        Slot* pSlot = reinterpret_cast<Slot*>(pNode);
        pSlot->pNext = m_pFree;
        m_pFree = pSlot;
    }

    // Returns every block to the heap (all but the newest one with SetKeepOneBlock).
    // REQUIRES: every node from New has been given back with Delete.
    void FreeBlocks() {
        Slot* pKeep = m_bKeepOneBlock ? m_pBlocks : nullptr;
        Slot* pBlock = pKeep != nullptr ? pKeep->pNext : m_pBlocks;
        while (pBlock != nullptr) {
            Slot* pNextBlock = pBlock->pNext;
            delete[] pBlock;
            pBlock = pNextBlock;
        }
        m_pBlocks = nullptr;
        m_pFree = nullptr;
        if (pKeep != nullptr) {
            pKeep->pNext = nullptr;
            LinkBlock(pKeep);
        }
    }

    // Whether FreeBlocks keeps one block. The destructor frees every block regardless.
    void SetKeepOneBlock(bool bKeep) { m_bKeepOneBlock = bKeep; }

private:
    union Slot {
        Slot* pNext;
        alignas(NODE) unsigned char bytes[sizeof(NODE)];
    };

    // Slot 0 of each block links the chain of blocks; slots 1..n hold nodes.
    void AddBlock() {
        Slot* pBlock = new Slot[static_cast<size_t>(m_nBlockSize) + 1];
        pBlock->pNext = m_pBlocks;
        LinkBlock(pBlock);
    }
    // Makes pBlock the newest block and puts its slots on the free list.
    void LinkBlock(Slot* pBlock) {
        m_pBlocks = pBlock;
        for (int i = m_nBlockSize; i >= 1; --i) {
            pBlock[i].pNext = m_pFree;
            m_pFree = &pBlock[i];
        }
    }

    Slot* m_pBlocks = nullptr;
    Slot* m_pFree = nullptr;
    const int m_nBlockSize;
    bool m_bKeepOneBlock = false;
};

#endif  // KXC_PLATFORM_NODE_BLOCKS_H_
