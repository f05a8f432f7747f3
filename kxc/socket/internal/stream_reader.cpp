/*
 * Reads length-prefixed frames from a stream socket through a lazily allocated buffer, so one recv
 * can take in several frames. ReadFrame calls Fill, which receives until a requested number of
 * bytes is buffered, and then Consume, which drops a taken frame; both keep the window [m_nBegin,
 * m_nEnd) and publish its size in m_nBuffered. ReadExactly and TimedRecv read without the buffer,
 * and every recv that brings bytes has its time recorded into the given tick fields.
 */
#include "kxc/socket/internal/stream_reader.h"

#include <cstring>

#include "kxc/platform/clock.h"

namespace {

// One recv into data (at most n bytes), timed into ticks when it brings bytes. Returns
// what recv returned; a graceful end (0) leaves WSAGetLastError 0.
int TimedRecv(SOCKET s, unsigned char* data, int n, const CElapsedTicks& ticks) {
    // Timing starts just before recv, so the recorded ticks cover the recv call itself.
    DWORD start = timeGetTime();
    int r = kxsock::recv(s, reinterpret_cast<char*>(data), n, 0);
    if (r > 0) {
        ticks.Keep(timeGetTime() - start);
    } else if (r == 0) {
        // A graceful end leaves error 0, so callers that see false or -1 can tell a close from a
        // failure.
        WSASetLastError(0);
    }
    return r;
}

}  // namespace

bool CStreamReader::ReadExactly(SOCKET s, unsigned char* data, int n, const CElapsedTicks& ticks) {
    // got counts bytes already in place; each pass asks only for the rest, so short recvs are
    // joined.
    for (int got = 0; got < n;) {
        int r = TimedRecv(s, data + got, n - got, ticks);
        if (r <= 0) {
            return false;
        }
        got += r;
    }
    return true;
}

int CStreamReader::ReadFrame(SOCKET s, unsigned char* buffer, int size,
                             const CElapsedTicks& ticks) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Fill(s, 2, ticks)) {
        return -1;
    }
    const unsigned char* header = m_pBuffer.get() + m_nBegin;
    // Little-endian: bytes 0x10 0x01 give 0x10 | 0x100 = 272.
    const int length = header[0] | header[1] << 8;
    // Returns before Fill reads the payload, so the header and payload stay buffered.
    if (length > size || (buffer == nullptr && length > 0)) {
        return k_nTooLong;
    }
    // Example: a 300-byte payload needs 302 buffered bytes, well below 16384, so it is read whole
    // here.
    if (2 + length <= k_cbBuffer) {
        if (!Fill(s, 2 + length, ticks)) {
            return -1;
        }
        if (length > 0) {
            std::memcpy(buffer, m_pBuffer.get() + m_nBegin + 2, static_cast<size_t>(length));
        }
        Consume(2 + length);
        return length;
    }
    // Longer than the buffer: what is buffered first, the rest straight from the stream.
    const int have = m_nEnd - m_nBegin - 2;
    std::memcpy(buffer, m_pBuffer.get() + m_nBegin + 2, static_cast<size_t>(have));
    Consume(2 + have);
    return ReadExactly(s, buffer + have, length - have, ticks) ? length : -1;
}

void CStreamReader::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nBegin = 0;
    m_nEnd = 0;
    m_nBuffered.store(0, std::memory_order_relaxed);
}

bool CStreamReader::Fill(SOCKET s, int need, const CElapsedTicks& ticks) {
    // Enough bytes from an earlier recv: no system call at all.
    if (m_nEnd - m_nBegin >= need) {
        return true;
    }
    if (!m_pBuffer) {
        m_pBuffer.reset(new unsigned char[k_cbBuffer]);
    }
    // Example: begin 16000, need 1002 exceeds 16384, so the partial frame moves to offset 0 before
    // reading.
    if (m_nBegin + need > k_cbBuffer) {  // move the partial frame to the front
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nBegin,
                     static_cast<size_t>(m_nEnd - m_nBegin));
        m_nEnd -= m_nBegin;
        m_nBegin = 0;
    }
    while (m_nEnd - m_nBegin < need) {
        // Asks for all the free space, not just need, so frames that arrived together come in one
        // call.
        int r = TimedRecv(s, m_pBuffer.get() + m_nEnd, k_cbBuffer - m_nEnd, ticks);
        if (r <= 0) {
            return false;
        }
        m_nEnd += r;
        m_nBuffered.store(m_nEnd - m_nBegin, std::memory_order_relaxed);
    }
    return true;
}

void CStreamReader::Consume(int n) {
    m_nBegin += n;
    // An emptied buffer restarts at offset 0, so later frames seldom need the memmove in Fill.
    if (m_nBegin == m_nEnd) {
        m_nBegin = 0;
        m_nEnd = 0;
    }
    m_nBuffered.store(m_nEnd - m_nBegin, std::memory_order_relaxed);
}
