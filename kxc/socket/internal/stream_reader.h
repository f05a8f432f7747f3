#ifndef KXC_SOCKET_INTERNAL_STREAM_READER_H_
#define KXC_SOCKET_INTERNAL_STREAM_READER_H_

// CStreamReader: reads stream frames (u16 length, payload) through a buffer of its own,
// so that one recv takes in every frame that has arrived instead of two recv calls per
// frame. The frames read are the same as with exact reads.
//
// Bytes stay in the buffer until their frame is whole: a read that fails part way (a
// receive time-out, say) loses nothing, and the next read goes on with the same frame.
// Only a frame longer than the buffer (which the library's own peers never send) is read
// past it, straight into the caller's buffer; if that read fails, the frame is lost.
//
// Each recv that brings bytes is timed into the given elapsed-tick fields. Buffered()
// tells how many bytes wait in the buffer, for the receive-buffer queries.
//
// Thread safety: ReadFrame and Reset take the reader's lock, so readers of one stream take
// turns (a second reader waits while the first is blocked in recv); Buffered may be
// called from any thread without it.
// Memory: the buffer (k_cbBuffer bytes) is allocated by the first read and kept.

#include <atomic>
#include <memory>
#include <mutex>

#include "kxc/platform/win_types.h"
#include "kxc/platform/winsock.h"
#include "kxc/socket/internal/elapsed.h"

class CStreamReader {
public:
    static constexpr int k_cbBuffer = 16384;
    // ReadFrame's result for a frame longer than the caller's buffer.
    static constexpr int k_nTooLong = -2;

    // Reads one frame from s: copies its payload to buffer and returns its length (0 for
    // an empty frame). -1 when a recv failed or the stream ended (WSAGetLastError: the
    // reason, 0 for a graceful end); k_nTooLong when the length is above size (or buffer
    // is null and the length above 0), with the frame left unread.
    int ReadFrame(SOCKET s, unsigned char* buffer, int size, const CElapsedTicks& ticks);
    // Forgets buffered bytes; for a new stream.
    void Reset();
    int Buffered() const { return m_nBuffered.load(std::memory_order_relaxed); }

    // Reads exactly n bytes from s without buffering (n < 1: at once). False when a recv
    // returns 0 (WSAGetLastError 0) or fails.
    static bool ReadExactly(SOCKET s, unsigned char* data, int n, const CElapsedTicks& ticks);

private:
    // Receives until at least `need` bytes are buffered. REQUIRES: m_mutex held.
    bool Fill(SOCKET s, int need, const CElapsedTicks& ticks);
    void Consume(int n);

    std::mutex m_mutex;
    // Guarded by m_mutex: the buffer and its valid bytes [m_nBegin, m_nEnd).
    std::unique_ptr<unsigned char[]> m_pBuffer;
    int m_nBegin = 0;
    int m_nEnd = 0;
    std::atomic<int> m_nBuffered{0};  // m_nEnd - m_nBegin, for readers without the lock
};

#endif  // KXC_SOCKET_INTERNAL_STREAM_READER_H_
