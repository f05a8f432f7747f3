/*
 * Runs a periodic ICMP ping. Start opens a raw IPv4 socket, resolves the target into m_dest,
 * allocates the send and receive blocks and builds the request, then starts the CSyncThread timer
 * whose tick calls Tick. Each Tick takes the next sequence number under m_lock, stamps and sends
 * the request, then reads datagrams until ParseEchoReply finds a kGood reply or the time since the
 * send reaches m_nTimeOut. Results and the status go into members under m_lock, and GetResult
 * reads them from other threads. End must stop the thread before it frees the blocks and closes
 * the socket that Tick uses.
 */
#include "kxc/util/ping.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kxc/platform/clock.h"
#include "kxc/platform/last_error.h"
#include "kxc/util/internal/icmp_echo.h"

// ToAddress and the copy into m_dest move exactly 16 bytes, so the byte records must match the
// size of sockaddr_in.
static_assert(sizeof(sockaddr_in) == 16, "the address records hold an IPv4 socket address");

namespace {

// Only 16 bits fit the ICMP identifier field; for example, pid 70000 (0x11170) gives 0x1170.
WORD OurIdentifier() { return static_cast<WORD>(getpid() & 0xFFFF); }

sockaddr_in ToAddress(const BYTE (&record)[16]) {
    sockaddr_in address;
    std::memcpy(&address, record, sizeof(address));
    return address;
}

}  // namespace

CPing::CPing()
    : m_hSocket(INVALID_SOCKET),
      m_dest{},
      m_from{},
      m_pHost(nullptr),
      m_nLastResult(0),
      m_nPacketSize(0),
      m_nFromLen(16),
      m_nTimeOut(1000),
      m_pszAddress(m_szAddress),
      m_pSendPacket(nullptr),
      m_pRecvBuffer(nullptr),
      m_dwAddress(0),
      m_wSeq(0),
      m_szReply{},
      m_wReplySeq(0),
      m_szStatus{},
      m_nSentShort(0),
      m_dwRoundTrip(0),
      m_bRunning(false),
      m_szAddress{} {}

CPing::~CPing() noexcept(false) { End(); }

bool CPing::Start(const char* host, int dataSize, unsigned long period, int /*unused*/) {
    // End runs first, so the thread is stopped and the old socket and blocks are released before
    // any member is rewritten.
    End();
    // The bounds are checked before anything is opened. For example, 993 would make a 1,025-byte
    // reply (20 + 12 + 993), which overflows the receive block.
    if (dataSize < 0 || dataSize > kMaxEchoDataSize) {
        return SetStatus(false, "data size %d does not fit\n", dataSize);
    }

    // The thread is stopped, so only GetResult may read alongside, and it reads the status
    // (set under the lock) and the round trip (left alone here).
    m_nPacketSize = dataSize;
    m_hSocket = kxsock::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    m_nLastResult = static_cast<int>(m_hSocket);
    if (m_hSocket == INVALID_SOCKET) {
        return SetStatus(false, "WSASocket() failed: %d\n", WSAGetLastError());
    }
    // The time-out is passed as a DWORD of milliseconds; Tick later narrows the receive time-out
    // to whatever time remains.
    const DWORD dwTimeOut = static_cast<DWORD>(m_nTimeOut);
    m_nLastResult = kxsock::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO,
                                       reinterpret_cast<const char*>(&dwTimeOut), sizeof(DWORD));
    if (m_nLastResult == SOCKET_ERROR) {
        return SetStatus(false, "failed to set recv timeout: %d\n", WSAGetLastError());
    }
    m_nLastResult = kxsock::setsockopt(m_hSocket, SOL_SOCKET, SO_SNDTIMEO,
                                       reinterpret_cast<const char*>(&dwTimeOut), sizeof(DWORD));
    if (m_nLastResult == SOCKET_ERROR) {
        return SetStatus(false, "failed to set send timeout: %d\n", WSAGetLastError());
    }

    sockaddr_in dest{};
    m_pHost = kxsock::gethostbyname(host);
    // A name that does not resolve, or that resolves to no address, is tried as dotted text;
    // INADDR_NONE means neither worked.
    if (m_pHost == nullptr || m_pHost->h_addr_list[0] == nullptr) {
        m_dwAddress = kxsock::inet_addr(host);
        if (m_dwAddress == INADDR_NONE) {
            return SetStatus(false, "Unable to resolve %s\n", host);
        }
        dest.sin_family = AF_INET;
        dest.sin_addr.s_addr = m_dwAddress;
    } else {
        // The look-up gives IPv4 addresses only; never copy more than the record holds.
        const size_t cbAddress = static_cast<size_t>(m_pHost->h_length);
        std::memcpy(&dest.sin_addr, m_pHost->h_addr_list[0],
                    cbAddress < sizeof(dest.sin_addr) ? cbAddress : sizeof(dest.sin_addr));
        dest.sin_family = static_cast<sa_family_t>(m_pHost->h_addrtype);
    }
    // Kept as raw bytes; each tick turns them back into a sockaddr_in through ToAddress.
    std::memcpy(m_dest, &dest, sizeof(dest));
    std::snprintf(m_szAddress, sizeof(m_szAddress), "%s", kxsock::inet_ntoa(dest.sin_addr));
    // The bytes actually sent per request; for example, 32 data bytes give 44.
    m_nPacketSize = dataSize + kEchoHeaderSize;

    // The blocks are taken once and kept until End.
    if (m_pSendPacket == nullptr) {
        m_pSendPacket = static_cast<BYTE*>(std::calloc(kEchoBlockSize, 1));
        if (m_pSendPacket == nullptr) {
            return SetStatus(false, "HeapAlloc failed %d\n", GetLastError());
        }
    }
    if (m_pRecvBuffer == nullptr) {
        m_pRecvBuffer = static_cast<BYTE*>(std::calloc(kEchoBlockSize, 1));
        if (m_pRecvBuffer == nullptr) {
            return SetStatus(false, "HeapAlloc failed %d\n", GetLastError());
        }
    }
    // The fixed header and the data are written once here; each tick changes only the sequence,
    // the time and the checksum.
    BuildEchoRequest(m_pSendPacket, dataSize, OurIdentifier());

    // The thread starts last, once every member that Tick reads without the lock is in place.
    StartThread(period, &CPing::TickProc, this, false, 0xFFFFFFFF);
    if (!GetActive()) {
        return SetStatus(false, "failed to start the ping thread\n");
    }
    m_bRunning = true;
    return true;
}

void CPing::End() {
    // The thread is stopped before m_lock is taken: a tick may be waiting for the lock,
    // and EndThread waits for the tick.
    EndThread();
    CSingleLock lock(&m_lock, TRUE);
    if (m_hSocket != INVALID_SOCKET) {
        kxsock::closesocket(m_hSocket);
        m_hSocket = INVALID_SOCKET;
    }
    // std::free of null does nothing, so End is harmless when the blocks were never taken.
    std::free(m_pSendPacket);
    m_pSendPacket = nullptr;
    std::free(m_pRecvBuffer);
    m_pRecvBuffer = nullptr;
    m_bRunning = false;
}

void CPing::GetResult(CString& text, int& roundTrip, int /*unused*/) {
    CSingleLock lock(&m_lock, TRUE);
    text = m_szStatus;
    roundTrip = static_cast<int>(m_dwRoundTrip);
}

bool CPing::TickProc(CSyncThread* /*thread*/, void* param, unsigned long* /*pdwSigned*/) {
    return static_cast<CPing*>(param)->Tick();
}

// The socket, the blocks, m_dest and m_nPacketSize stay as Start left them while the
// thread runs, so the socket calls are made without m_lock; results are stored under it.
bool CPing::Tick() {
    WORD wSeq;
    {
        CSingleLock lock(&m_lock, TRUE);
        // The post-increment wraps from 65535 to 0; the value read is the sequence this tick sends
        // and expects back.
        wSeq = m_wSeq++;
    }
    const DWORD dwSent = GetTickCount();
    StampEchoRequest(m_pSendPacket, m_nPacketSize, wSeq, dwSent);

    const sockaddr_in dest = ToAddress(m_dest);
    const int nSent =
        kxsock::sendto(m_hSocket, reinterpret_cast<const char*>(m_pSendPacket), m_nPacketSize, 0,
                       reinterpret_cast<const sockaddr*>(&dest), sizeof(dest));
    if (nSent == SOCKET_ERROR) {
        const int nError = WSAGetLastError();
        // A send time-out returns true so the thread keeps ticking; any other error returns false
        // and ends the thread.
        if (nError != WSAETIMEDOUT) {
            return SetStatus(false, "sendto failed: %d\n", nError);
        }
        return SetStatus(true, "timed out\n");
    }
    // A short send is only recorded; the wait for the reply goes on as usual.
    if (nSent < m_nPacketSize) {
        CSingleLock lock(&m_lock, TRUE);
        m_nSentShort = nSent;
    }

    const WORD wId = OurIdentifier();
    for (;;) {
        // Each read waits only for what is left of the time-out since the send.
        const DWORD dwWaited = GetTickCount() - dwSent;
        if (dwWaited >= static_cast<DWORD>(m_nTimeOut)) {
            return SetStatus(true, "timed out\n");
        }
        const DWORD dwLeft = static_cast<DWORD>(m_nTimeOut) - dwWaited;
        // Set again before each read, so skipped datagrams cannot stretch the total wait past
        // m_nTimeOut.
        kxsock::setsockopt(m_hSocket, SOL_SOCKET, SO_RCVTIMEO,
                           reinterpret_cast<const char*>(&dwLeft), sizeof(dwLeft));

        sockaddr_in from{};
        int nFromLen = sizeof(from);
        const int nReceived =
            kxsock::recvfrom(m_hSocket, reinterpret_cast<char*>(m_pRecvBuffer), kEchoBlockSize, 0,
                             reinterpret_cast<sockaddr*>(&from), &nFromLen);
        if (nReceived == SOCKET_ERROR) {
            const int nError = WSAGetLastError();
            if (nError != WSAETIMEDOUT) {
                return SetStatus(false, "recvfrom failed: %d\n", nError);
            }
            return SetStatus(true, "timed out\n");
        }

        // Parsing happens outside the lock; the lock below guards only the stored results.
        const SEchoReply reply = ParseEchoReply(m_pRecvBuffer, nReceived, wId, wSeq);
        CSingleLock lock(&m_lock, TRUE);
        m_nLastResult = nReceived;
        std::memcpy(m_from, &from, sizeof(from));
        m_nFromLen = nFromLen;
        char szFrom[16];
        std::snprintf(szFrom, sizeof(szFrom), "%s", kxsock::inet_ntoa(from.sin_addr));
        switch (reply.eKind) {
            // Our own looped-back requests and replies to older sequences go back to reading
            // without touching the status.
            case EEchoReply::kOwnRequest:
            case EEchoReply::kStale:
                break;
            case EEchoReply::kTooFew:
                SetStatus(true, "Too few bytes from %s\n", szFrom);
                break;
            case EEchoReply::kNotEcho:
                SetStatus(true, "non-echo type %d recvd\n", reply.nType);
                break;
            case EEchoReply::kForeign:
                SetStatus(true, "someone else's packet!\n");
                break;
            // This is the only way a tick ends in success; the round trip is the current tick
            // minus the send tick the reply carried.
            case EEchoReply::kGood:
                std::snprintf(m_szReply, sizeof(m_szReply), "%d bytes from %s:", nReceived, szFrom);
                m_wReplySeq = reply.wSeq;
                m_dwRoundTrip = GetTickCount() - reply.dwSendTick;
                return true;
        }
    }
}

// Start and Tick return its result directly at their failure points, so bGoOn decides whether a
// tick keeps the thread going.
bool CPing::SetStatus(bool bGoOn, const char* format, ...) {
    CSingleLock lock(&m_lock, TRUE);  // the lock is recursive
    va_list args;
    va_start(args, format);
    // vsnprintf cuts an overlong message to fit the 1,000-byte buffer.
    std::vsnprintf(m_szStatus, sizeof(m_szStatus), format, args);
    va_end(args);
    return bGoOn;
}
