/*
 * Sends messages on a socket's stream or datagram channel, either at once through Send or through
 * two per-channel queues served by CAsyncSendThread workers. A stream message travels as a frame:
 * a 2-byte length, low byte first, then the payload. Datagrams go as they are. AsyncSend checks a
 * message with the same CheckedSendFlags rule as Send. It then inserts the item, sorted by
 * orderKey, into the chosen queue under that sender's m_lock and signals m_evQueued. The worker's
 * Run loop wakes and drains the queue through SendQueued, which calls back into the owner's Send
 * or SendFrames. CancelSend and the limit accessors work on the same locked queues, and both send
 * paths add to the statistics through CountSent.
 */
#include <algorithm>
#include <cstring>

#include "kxc/platform/clock.h"
#include "kxc/socket/internal/elapsed.h"
#include "kxc/socket/internal/pairing.h"
#include "kxc/socket/kx_socket.h"

namespace {

// The flags a message leaves with, or 0 when it cannot be sent: over 8190 bytes
// (WSAEMSGSIZE), bytes without data (WSAEFAULT), a size below 0, flags other than 1 or 2,
// or an empty datagram (WSAEINVAL).
DWORD CheckedSendFlags(const void* data, int size, unsigned long flags) {
    // kMaxMessage plus the 2-byte header is the size of Send's frame buffer.
    if (size > CKXSocket::kMaxMessage) {
        WSASetLastError(WSAEMSGSIZE);
        return 0;
    }
    if (data == nullptr && size > 0) {
        WSASetLastError(WSAEFAULT);
        return 0;
    }
    // With bTCPSendOnly every message is forced onto the stream channel. A datagram flag then
    // passes as 1, and an empty message becomes valid.
    if (CKXSocket::bTCPSendOnly.load()) {
        flags = 1;
    }
    // Example: size 0 with flags 2 fails here, while size 0 with flags 1 sends a bare 2-byte
    // header of zeros.
    if (size < 0 || (flags != 1 && flags != 2) || (flags == 2 && size < 1)) {
        WSASetLastError(WSAEINVAL);
        return 0;
    }
    return static_cast<DWORD>(flags);
}

// Relaxed order is enough for plain running totals. A DWORD total wraps past 2^32.
void AddStatistic(std::atomic<DWORD>& field, DWORD value) {
    field.fetch_add(value, std::memory_order_relaxed);
}

}  // namespace

bool CKXSocket::Send(const void* data, int size, unsigned long flags) {
    // Timing starts at entry, so the checks and any forced latency count in the send elapsed
    // statistics.
    DWORD start = timeGetTime();
    DWORD sendFlags = CheckedSendFlags(data, size, flags);
    if (sendFlags == 0) {
        return false;
    }
    // When nonzero, forceLatency delays each send by that many milliseconds before any byte
    // leaves.
    if (DWORD latency = forceLatency.load()) {
        Sleep(latency);
    }
    if (sendFlags == 1) {
        unsigned char frame[kMaxMessage + 2];
        // Low byte first: a 300-byte message starts with 0x2C 0x01.
        frame[0] = static_cast<unsigned char>(size);
        frame[1] = static_cast<unsigned char>(size >> 8);
        if (size > 0) {
            std::memcpy(frame + 2, data, static_cast<size_t>(size));
        }
        CKXSocketHandle::CUse tcp(m_hTcpSocket);
        // Header and payload leave in one SendAll of size + 2 bytes. On failure the error goes to
        // OnSendError and nothing is counted.
        if (!SendAll(tcp.Get(), frame, size + 2)) {
            OnSendError(static_cast<DWORD>(WSAGetLastError()), SOCKTYPE_TCP);
            return false;
        }
    } else {
        CKXSocketHandle::CUse udp(m_hUdpSocket);
        if (!SendAll(udp.Get(), static_cast<const unsigned char*>(data), size)) {
            OnSendError(static_cast<DWORD>(WSAGetLastError()), SOCKTYPE_UDP);
            return false;
        }
    }
    // One message and only its payload bytes are counted; the 2-byte header is not.
    CountSent(start, 1, size);
    return true;
}

// The per-socket counters and the process-wide Total counters grow by the same amounts.
void CKXSocket::CountSent(DWORD start, int messages, int payload) {
    KeepElapsed(timeGetTime() - start, m_dwCurSendElapsedTick, m_dwMinSendElapsedTick,
                m_dwMaxSendElapsedTick);
    AddStatistic(m_dwBytesSent, static_cast<DWORD>(payload));
    AddStatistic(TotalBytesSent, static_cast<DWORD>(payload));
    AddStatistic(m_dwMessagesSent, static_cast<DWORD>(messages));
    AddStatistic(TotalMessagesSent, static_cast<DWORD>(messages));
}

// Sends frames that the caller has already built, always on the stream channel. messages and
// payload only feed the statistics, since bytes also includes each frame's 2-byte header.
bool CKXSocket::SendFrames(const unsigned char* frames, int bytes, int messages, int payload) {
    DWORD start = timeGetTime();
    if (DWORD latency = forceLatency.load()) {
        Sleep(latency);
    }
    CKXSocketHandle::CUse tcp(m_hTcpSocket);
    if (!SendAll(tcp.Get(), frames, bytes)) {
        OnSendError(static_cast<DWORD>(WSAGetLastError()), SOCKTYPE_TCP);
        return false;
    }
    CountSent(start, messages, payload);
    return true;
}

bool CKXSocket::AsyncSend(const void* data, int size, unsigned long flags, unsigned long cancelId,
                          unsigned long orderKey) {
    // The returned flags are discarded: only a rejection matters here, and the item keeps the
    // caller's own flags.
    if (CheckedSendFlags(data, size, flags) == 0) {
        return false;
    }
    // The queue is the one the caller named; with bTCPSendOnly any flags are accepted and
    // go through the stream sender unless they name the datagram channel.
    CAsyncSendThread& sender = flags == 2 ? m_udpSender : m_tcpSender;
    CSingleLock lock(&sender.m_lock, TRUE);
    // m_evStop is manual-reset and starts signaled, so Lock(0) tests it without clearing it. Until
    // StartAsyncSendThread resets it, every call is refused with WSAECONNRESET.
    if (!sender.GetWorking() || sender.m_evStop.Lock(0)) {
        WSASetLastError(WSAECONNRESET);
        return false;
    }
    // The byte test is written as a subtraction so it cannot overflow. Example: with a limit of
    // 100000 and 95000 bytes queued, a 6000-byte item is refused because 6000 > 5000.
    if (sender.m_queue.GetCount() >= sender.m_nMaxItems ||
        size > sender.m_nMaxBytes - sender.m_nQueuedBytes) {
        WSASetLastError(WSAENOBUFS);
        return false;
    }
    ASYNC_SEND_ITEM item;
    if (size > 0) {
        std::memcpy(item.data, data, static_cast<size_t>(size));
    }
    item.size = size;
    item.flags = static_cast<DWORD>(flags);
    item.cancelId = static_cast<DWORD>(cancelId);
    item.orderKey = static_cast<DWORD>(orderKey);
    // From the tail back past every greater key: equal keys keep their arrival order.
    POSITION pos = sender.m_queue.GetTailPosition();
    // Example: with keys 1, 3, 5 queued, a new key 3 walks past 5, stops at 3 and is inserted
    // after it, giving 1, 3, 3, 5.
    while (pos != nullptr && sender.m_queue.GetAt(pos).orderKey > item.orderKey) {
        sender.m_queue.GetPrev(pos);
    }
    // pos is null when the queue is empty or every queued key is greater, so the item goes to the
    // head.
    if (pos == nullptr) {
        sender.m_queue.AddHead(item);
    } else {
        sender.m_queue.InsertAfter(pos, item);
    }
    sender.m_nQueuedBytes += size;
    // m_evQueued is auto-reset, so several pushes before the worker wakes cause a single wake.
    // SendQueued keeps looping until the queue is empty, so every pushed item is still sent.
    sender.m_evQueued.SetEvent();
    return true;
}

namespace {

// Walks one sender's queue from its head, removing what `remove` accepts; `count` runs on
// across queues, and with a nonzero limit the walk stops once it exceeds the limit.
// REQUIRES: the sender's m_lock held.
template <typename Match>
void CancelInQueue(CAsyncSendThread& sender, Match remove, int limit, int& count) {
    // GetNext moves pos on before the item at `at` is removed, so the removal does not break the
    // walk.
    POSITION pos = sender.m_queue.GetHeadPosition();
    while (pos != nullptr) {
        POSITION at = pos;
        ASYNC_SEND_ITEM& item = sender.m_queue.GetNext(pos);
        if (!remove(item)) {
            continue;
        }
        sender.RemoveAt(at);
        ++count;
        if (limit != 0 && count > limit) {
            return;
        }
    }
}

}  // namespace

// A cancelId of 0 matches every item and empties both queues. The stream lock is taken first and
// is still held while the datagram queue is walked.
int CKXSocket::CancelSend(unsigned long cancelId) {
    int count = 0;
    auto matches = [cancelId](const ASYNC_SEND_ITEM& item) {
        return cancelId == 0 || item.cancelId == static_cast<DWORD>(cancelId);
    };
    CSingleLock tcpLock(&m_tcpSender.m_lock, TRUE);
    CancelInQueue(m_tcpSender, matches, 0, count);
    CSingleLock udpLock(&m_udpSender.m_lock, TRUE);
    CancelInQueue(m_udpSender, matches, 0, count);
    return count;
}

// The callback sees each item's buffer and its fields, stream queue first. The same limit and
// running count apply across both queues, and a limit of 0 means no limit.
int CKXSocket::CancelSend(bool (*match)(void* data, int size, unsigned long flags,
                                        unsigned long cancelId, unsigned long orderKey),
                          int limit) {
    int count = 0;
    auto matches = [match](ASYNC_SEND_ITEM& item) {
        return match(item.data, item.size, item.flags, item.cancelId, item.orderKey);
    };
    CSingleLock tcpLock(&m_tcpSender.m_lock, TRUE);
    CancelInQueue(m_tcpSender, matches, limit, count);
    CSingleLock udpLock(&m_udpSender.m_lock, TRUE);
    CancelInQueue(m_udpSender, matches, limit, count);
    return count;
}

void CKXSocket::StartAsyncSendThread() {
    // The constructor leaves the stop events signaled. They must be reset before the threads
    // start, or Run would return at once and AsyncSend would refuse every item.
    m_udpSender.m_evStop.ResetEvent();
    m_tcpSender.m_evStop.ResetEvent();
    m_udpSender.StartThread();
    m_tcpSender.StartThread();
}

void CKXSocket::SetAsyncSendQueueLimit(int maxItems, int maxBytes) {
    for (CAsyncSendThread* sender : {&m_tcpSender, &m_udpSender}) {
        CSingleLock lock(&sender->m_lock, TRUE);
        // These floors keep room for at least one item and one maximum-size message, so any valid
        // message fits into an empty queue.
        sender->m_nMaxItems = std::max(maxItems, 1);
        sender->m_nMaxBytes = std::max(maxBytes, kMaxMessage);
    }
}

// Only the stream sender's values are read; SetAsyncSendQueueLimit always sets both senders alike.
void CKXSocket::GetAsyncSendQueueLimit(int& maxItems, int& maxBytes) {
    CSingleLock lock(&m_tcpSender.m_lock, TRUE);
    maxItems = m_tcpSender.m_nMaxItems;
    maxBytes = m_tcpSender.m_nMaxBytes;
}

void CKXSocket::GetAsyncSendQueued(SOCKTYPE type, int& items, int& bytes) {
    items = 0;
    bytes = 0;
    // Any other type reports an empty queue instead of failing.
    if (type != SOCKTYPE_TCP && type != SOCKTYPE_UDP) {
        return;
    }
    CAsyncSendThread& sender = type == SOCKTYPE_TCP ? m_tcpSender : m_udpSender;
    CSingleLock lock(&sender.m_lock, TRUE);
    items = sender.m_queue.GetCount();
    bytes = sender.m_nQueuedBytes;
}

CAsyncSendThread::CAsyncSendThread(CKXSocket* pOwner)
    : m_pOwner(pOwner),
      m_evStop(TRUE, TRUE),
      m_evQueued(FALSE, FALSE),
      m_queue(10),
      m_nQueuedBytes(0),
      m_nMaxItems(CKXSocket::kDefAsyncSendQueueItems),
      m_nMaxBytes(CKXSocket::kDefAsyncSendQueueBytes) {
    // The queue runs empty after nearly every burst: its first block of 10 items (80 KB)
    // stays for the next one instead of going back to the heap each time.
    m_queue.SetKeepOneBlock(true);
}

// Expects m_lock to be held, as it is in SendQueued.
bool CAsyncSendThread::TakeHead(ASYNC_SEND_ITEM& item) {
    if (m_queue.IsEmpty()) {
        return false;
    }
    item = m_queue.GetHead();  // one copy, of the bytes in use
    RemoveAt(m_queue.GetHeadPosition());
    return true;
}

// Every removal passes through here, so m_nQueuedBytes stays equal to the sum of the queued sizes.
// AsyncSend's byte limit depends on that sum.
void CAsyncSendThread::RemoveAt(POSITION pos) {
    m_nQueuedBytes -= m_queue.GetAt(pos).size;
    m_queue.RemoveAt(pos);
}

// Signals stop and waits for the worker to leave Run, so the queue and events are not destroyed
// while the worker still uses them.
CAsyncSendThread::~CAsyncSendThread() {
    m_evStop.SetEvent();
    WaitUntilThreadEnd(INFINITE);
}

void CAsyncSendThread::Run() {
    CSyncObject* events[] = {&m_evQueued, &m_evStop};
    CMultiLock wait(events, 2);
    for (;;) {
        // Index 1 is m_evStop. Any result other than one of the two events goes back to waiting.
        DWORD result = wait.Lock(INFINITE, FALSE);
        if (result == WAIT_OBJECT_0 + 1) {
            return;
        }
        if (result != WAIT_OBJECT_0) {
            continue;
        }
        bool bEnd = false;
        // SendQueued returns false only when it finds the queue empty. A failed send still returns
        // true, so draining goes on unless bEnd is set.
        while (SendQueued(bEnd)) {
            if (bEnd) {
                return;
            }
        }
    }
}

bool CAsyncSendThread::SendQueued(bool& bEnd) {
    // Batching applies only to the stream sender; the datagram sender always sends item by item.
    const bool bBatch = CKXSocket::bBatchAsyncSend.load() && this == &m_pOwner->m_tcpSender;
    ASYNC_SEND_ITEM item;
    int messages = 0;
    int payload = 0;
    {
        CSingleLock lock(&m_lock, TRUE);
        if (m_queue.IsEmpty()) {
            return false;
        }
        // Items leave the queue while the lock is held and are sent after it is released.
        // AsyncSend and CancelSend therefore never wait on the network call.
        if (!bBatch) {
            TakeHead(item);
        } else {
            // Frames straight from the queued items into the batch, as many as fit (the
            // first always).
            m_batch.clear();
            while (!m_queue.IsEmpty()) {
                const ASYNC_SEND_ITEM& head = m_queue.GetHead();
                size_t at = m_batch.size();
                // Example: a 100-byte item needs 102 more bytes. It is left for the next batch if
                // the total would pass k_cbSendBatch. An item that is larger on its own still
                // forms a batch by itself.
                if (at > 0 && at + 2 + static_cast<size_t>(head.size) >
                                  static_cast<size_t>(CKXSocket::k_cbSendBatch)) {
                    break;
                }
                m_batch.resize(at + 2 + static_cast<size_t>(head.size));
                m_batch[at] = static_cast<unsigned char>(head.size);
                m_batch[at + 1] = static_cast<unsigned char>(head.size >> 8);
                std::memcpy(m_batch.data() + at + 2, head.data, static_cast<size_t>(head.size));
                ++messages;
                payload += head.size;
                RemoveAt(m_queue.GetHeadPosition());
            }
        }
    }
    // Single items go through Send, which checks the flags again and applies forceLatency. Batches
    // go through SendFrames.
    bool bSent = bBatch ? m_pOwner->SendFrames(m_batch.data(), static_cast<int>(m_batch.size()),
                                               messages, payload)
                        : m_pOwner->Send(item.data, item.size, item.flags);
    if (bSent) {
        return true;
    }
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    // Send and SendFrames have already reported to OnSendError, so this is a second report for the
    // asynchronous path. The thread ends if the handler asks for it or if the error means the
    // socket is gone.
    if (error != 0) {
        SOCKTYPE type = bBatch ? SOCKTYPE_TCP : CKXSocket::FlagsToSockType(item.flags);
        bEnd = m_pOwner->OnAsyncSendError(error, type) || IsSocketDestroyedError(error);
    }
    return true;
}
