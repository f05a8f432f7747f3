#ifndef KXC_RPC_RPC_REPLY_QUEUE_H_
#define KXC_RPC_RPC_REPLY_QUEUE_H_

// CRpcReplyQueue: a first-in first-out queue of packet copies, without a capacity limit.
//
// Push copies a packet's valid bytes into a new element at the back; Pop loads the front
// element into a packet and removes it. Each element is a fixed record of a length and
// 8192 bytes, enough for any CZTPacket.
//
// Thread safety: Push and Pop take the queue's critical section, so one queue may be
// shared by several threads.
//
// Memory: elements are allocated by Push and freed by Pop or by the destructor.

#include <deque>

#include "kxc/platform/export.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"

class CZTPacket;

class KXC_API CRpcReplyQueue {
public:
    CRpcReplyQueue();
    ~CRpcReplyQueue();
    CRpcReplyQueue(const CRpcReplyQueue&) = delete;
    CRpcReplyQueue& operator=(const CRpcReplyQueue&) = delete;

    // Appends a copy of the packet's valid bytes (its size, clamped to the data area).
    // Returns true.
    bool Push(CZTPacket& packet);
    // Loads the oldest element into packet (size = the element's length, point 0; flag
    // and mode kept), removes it and returns true. On an empty queue returns false and
    // leaves packet alone.
    bool Pop(CZTPacket& packet);

private:
    struct Element {
        DWORD m_dwLength;
        unsigned char m_data[8192];
    };

    CCriticalSection m_cs;
    std::deque<Element> m_queue;  // guarded by m_cs
};

#endif  // KXC_RPC_RPC_REPLY_QUEUE_H_
