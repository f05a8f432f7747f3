#ifndef KXC_UTIL_PING_H_
#define KXC_UTIL_PING_H_

// CPing measures the round-trip time to a host with ICMP echo requests sent from a raw
// socket, one request per period of its own periodic thread (CSyncThread).
//
// Start(host, data size, period) opens the socket, resolves the host and starts the
// thread. Every tick stamps and sends one request (kxc/util/internal/icmp_echo.h: type 8,
// the low 16 bits of the process id as identifier, a rising sequence number, the send
// tick, data size bytes of 'E') and reads until the reply to that request arrives or
// m_nTimeOut milliseconds have passed since the send. On loopback the socket sees our own
// request before its reply; it is skipped silently, as are late replies to earlier
// requests. Anything else that arrives sets the status text and reading goes on:
//   "Too few bytes from %s\n"   (sender's dotted address)
//   "non-echo type %d recvd\n"  (ICMP type)
//   "someone else's packet!\n"  (an echo reply with another identifier)
// The reply sets m_szReply ("%d bytes from %s:", bytes received with the IP header),
// m_wReplySeq and m_dwRoundTrip, and leaves the status as it was. A time-out sets the
// status "timed out\n" and keeps the last round trip. A hard send or receive failure sets
// "sendto failed: %d\n" / "recvfrom failed: %d\n" and ends the thread; the object counts
// as running until End.
//
// GetResult gives the status text (the last failure or time-out, not the reply text) and
// the last round trip in milliseconds.
//
// Requirements: raw sockets need the rights to open them (root or CAP_NET_RAW); without
// them Start fails with "WSASocket() failed: %d\n". CSyncThread::Init must have begun the
// timer period before Start.
//
// Thread safety: GetResult may be called from any thread at any time. Start, End and the
// destructor are called by the owner, one at a time, never from the ping's own thread.
// The owner's thread and the ping thread meet only under m_lock, which is never held
// while a socket call waits.
//
// Ownership: the object owns its socket and its two 1,024-byte blocks; End and the
// destructor stop the thread first, then close the socket and free the blocks.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/winsock.h"
#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/sync_thread.h"

class KXC_API CPing : public CSyncThread {
public:
    CPing();
    CPing(const CPing&) = delete;
    CPing& operator=(const CPing&) = delete;
    // Calls End.
    ~CPing() noexcept(false) override;

    // Starts pinging `host` (a name or a dotted address) with `dataSize` bytes of data per
    // request, one request every `period` milliseconds. The fourth argument is not used.
    // A ping that is running is ended first. Returns true when the thread has started;
    // false with the reason in the status text:
    //   "data size %d does not fit\n"   (below 0 or above 992 bytes, so that the reply
    //                                  fits its 1,024-byte block; nothing is opened)
    //   "WSASocket() failed: %d\n", "failed to set recv timeout: %d\n",
    //   "failed to set send timeout: %d\n", "Unable to resolve %s\n", "HeapAlloc failed %d\n",
    //   "failed to start the ping thread\n" (the periodic timer could not be created)
    // After a failure the socket stays open until End.
    // REQUIRES: host is not null.
    bool Start(const char* host, int dataSize, unsigned long period, int unused);

    // Stops the thread (waiting for a tick in progress, at most about m_nTimeOut ms),
    // closes the socket and frees the blocks. Ending a stopped ping does nothing.
    void End();

    // text = the status text, roundTrip = the last round trip in milliseconds. The third
    // argument is not used.
    void GetResult(CString& text, int& roundTrip, int unused);

    // Guards the results and the status (m_nLastResult, m_from, m_nFromLen, m_wSeq,
    // m_szReply, m_wReplySeq, m_szStatus, m_nSentShort, m_dwRoundTrip). The other members
    // are set by Start and End while the thread is stopped and only read while it runs.
    CMimicAutoMutex m_lock;
    SOCKET m_hSocket;
    alignas(4) BYTE m_dest[16];  // the target (an IPv4 socket address)
    alignas(4) BYTE m_from[16];  // sender of the last datagram read
    hostent* m_pHost;            // result of the name look-up in Start
    int m_nLastResult;           // result of the last socket call
    int m_nPacketSize;           // bytes per request: data size + 12
    int m_nFromLen;
    int m_nTimeOut;            // milliseconds, for sending and for awaiting the reply
    const char* m_pszAddress;  // dotted text of the target (in m_szAddress)
    BYTE* m_pSendPacket;       // the request block, kEchoBlockSize bytes
    BYTE* m_pRecvBuffer;       // the reply block, kEchoBlockSize bytes
    DWORD m_dwAddress;
    WORD m_wSeq;  // sequence number of the next request
    char m_szReply[1000];
    WORD m_wReplySeq;
    char m_szStatus[1000];
    int m_nSentShort;  // bytes of the last send that was shorter than the request
    DWORD m_dwRoundTrip;
    bool m_bRunning;

private:
    static bool TickProc(CSyncThread* thread, void* param, unsigned long* pdwSigned);
    bool Tick();
    // Sets the status text (under m_lock) and returns bGoOn.
    bool SetStatus(bool bGoOn, const char* format, ...) __attribute__((format(printf, 3, 4)));

    char m_szAddress[16];
};

#endif  // KXC_UTIL_PING_H_
