#ifndef KXC_SOCKET_KX_SOCKET_H_
#define KXC_SOCKET_KX_SOCKET_H_

// CKXSocket: a stream channel and a datagram channel to one peer, framed messages,
// receive and send threads, and a listening server mode.
//
// One object holds a stream (TCP) socket and a datagram (UDP) socket connected to the same
// peer. A client gets the pair from Connect, which runs the pairing handshake; a server
// object listens (StartServer) and hands each accepted pair to an object the host's
// OnAccepted chooses (SetConnectedSocket).
//
// Wire formats (integers little-endian unless marked):
//   stream frame:  u16 payload length n, then n payload bytes; n <= 8190.
//   datagram:      one datagram is one message, at most 8190 bytes.
//   pairing (right after the stream connection is made, not framed):
//     server -> client, stream:   u32 0xFF000000, u32 pairing value, u16 server datagram
//                                 port (network order), u16 0      (12 bytes)
//     client -> server, datagram: the same 12 bytes, from the client's datagram socket
//     server -> client, stream:   u32 0xFF000001                    (4 bytes)
// The server draws the pairing value from the system's random source and accepts the
// datagram only when it is exactly those 12 bytes and comes from the IP address of the
// stream peer; other datagrams are ignored until the handshake's time-out, so nobody but
// the stream peer can take the datagram channel.
//
// Threads of one socket: the stream and datagram receive threads and the receive-buffer
// poller (StartRecvThread), the two asynchronous senders (while connected), and in server
// mode the listening thread and one handshake thread per accepted connection (at most
// kMaxPendingHandshakes waiting at once: a newer connection makes the oldest one still
// waiting for its pairing datagram give up, so silent connections cannot keep real clients
// out; while kMaxPendingHandshakes evicted ones are still ending, a new connection is
// closed at once). Each of them is a
// library thread (CKXThreadInitializer) for its whole life, and Close waits until every
// one of them has ended. The event functions (OnReceived, OnReadError, OnAccepted, the
// error events) run on these threads, so overrides must be thread-safe; an exception
// thrown out of them by pointer goes to ProcessException, nothing escapes a thread.
//
// Thread safety: Send, AsyncSend, CancelSend, Receive, the queries and Close may be called
// from any thread; Close not from one of the socket's own threads (it waits for them).
// Connect, StartServer and StartRecvThread are for the owner, one at a time.
//
// Ownership: the object owns its sockets and threads. The owner calls Close before
// destroying it (CClSocket does so in its destructor).
//
// Failure: calls report failure by false (or 0 / -1 where said) and leave the Windows
// Sockets code in WSAGetLastError; the socket threads report through the event functions.
// Statistics and class-wide totals count payload bytes (not the 2 length bytes) and are
// updated without ordering; a reader may see a value a moment old.

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kxc/platform/cstring.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/export.h"
#include "kxc/platform/list.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"
#include "kxc/platform/winsock.h"
#include "kxc/socket/socket_handle.h"
#include "kxc/sync/auto_mutex.h"
#include "kxc/sync/simple_thread.h"
#include "kxc/sync/sync_thread.h"

class CKXSocket;
class CStreamReader;
class CZTClient;
struct CElapsedTicks;
struct sockaddr;

// The channel of a socket. Send and receive flags name a channel as a bit instead:
// 1 = stream, 2 = datagram (SockTypeToFlags, FlagsToSockType).
enum SOCKTYPE {
    SOCKTYPE_TCP = 0,   // stream channel
    SOCKTYPE_UDP = 1,   // datagram channel
    SOCKTYPE_NONE = 2,  // neither
};

// One queued message, copied by value. A copy takes the four values and only the bytes in
// use (the first `size` of data, at most 8192), not the whole 8 KB; a new item's data is
// left uninitialised.
struct ASYNC_SEND_ITEM {
    unsigned char data[8192];
    int size;
    DWORD flags;     // 1 stream, 2 datagram
    DWORD cancelId;  // matched by CancelSend(unsigned long)
    DWORD orderKey;  // queue order, smaller first; equal keys keep arrival order

    ASYNC_SEND_ITEM() {}  // NOLINT: user-provided on purpose, so nothing is cleared
    ASYNC_SEND_ITEM(const ASYNC_SEND_ITEM& other) { *this = other; }
    ASYNC_SEND_ITEM& operator=(const ASYNC_SEND_ITEM& other) {
        if (this != &other) {
            int n = other.size < 0 ? 0 : other.size > 8192 ? 8192 : other.size;
            std::memcpy(data, other.data, static_cast<size_t>(n));
            size = other.size;
            flags = other.flags;
            cancelId = other.cancelId;
            orderKey = other.orderKey;
        }
        return *this;
    }
};

// The asynchronous sender of one channel: a queue ordered by order key and a thread that
// sends its head through the owner's virtual Send. The queue holds at most m_nMaxItems
// messages and m_nMaxBytes payload bytes (see CKXSocket::SetAsyncSendQueueLimit).
// Thread safety: the queue, its byte count and its limits are guarded by m_lock; the owner
// starts and stops the thread.
class KXC_API CAsyncSendThread : public CSimpleThread {
public:
    explicit CAsyncSendThread(CKXSocket* pOwner);
    // Stops the thread and waits for it; frees what is still queued.
    ~CAsyncSendThread() override;

    // Takes the head item out of the queue; false when the queue is empty.
    // REQUIRES: m_lock held.
    bool TakeHead(ASYNC_SEND_ITEM& item);
    // Removes the item at pos. REQUIRES: m_lock held.
    void RemoveAt(POSITION pos);

    CKXSocket* m_pOwner;
    CEvent m_evStop;    // manual-reset, created set: set asks the thread to end
    CEvent m_evQueued;  // auto-reset: set after each enqueue
    CMimicAutoMutex m_lock;
    CList<ASYNC_SEND_ITEM, ASYNC_SEND_ITEM&> m_queue;  // guarded by m_lock; head sends first
    int m_nQueuedBytes;                                // payload bytes in m_queue
    int m_nMaxItems;
    int m_nMaxBytes;

protected:
    void Run() override;

private:
    // Sends the head item through the owner's virtual Send, or with bBatchAsyncSend (stream
    // channel) every queued frame with one send. False when the queue was empty; bEnd is
    // set when a send error ends the thread.
    bool SendQueued(bool& bEnd);
    std::vector<unsigned char> m_batch;  // the sender thread's batch of frames
};

// Polls the stream channel's waiting byte count every tick, so that AsyncGetRecvBuffer
// needs no system call.
class KXC_API CRecvBufferPoller : public CSyncThread {
public:
    CRecvBufferPoller();
    ~CRecvBufferPoller() noexcept(false) override;
    bool ThreadProc(void* param, unsigned long* pdwSigned) override;

    std::atomic<int> m_nPolledRecvBuffer;
    CKXSocket* m_pOwner;
};

class KXC_API CKXSocket : public CObject {
public:
    // The most payload bytes of one message on either channel.
    static constexpr int kMaxMessage = 8190;
    // The most handshakes of accepted connections that run at once in server mode.
    static constexpr int kMaxPendingHandshakes = 128;

    CKXSocket();
    // Does not close the sockets or stop threads: call Close first.
    ~CKXSocket() noexcept(false) override;

    // WSAStartup asking for 2.0: true only when it succeeds and grants exactly 2.0.
    static bool StartUp();
    static void CleanUp();

    static DWORD SockTypeToFlags(SOCKTYPE type);   // 0 -> 1, 1 -> 2, else 0
    static SOCKTYPE FlagsToSockType(DWORD flags);  // bit 0 -> 0, else bit 1 -> 1, else 2

    // Class-wide totals over all sockets (payload bytes and messages).
    static std::atomic<DWORD> TotalBytesSent;
    static std::atomic<DWORD> TotalBytesReceived;
    static std::atomic<DWORD> TotalMessagesSent;
    static std::atomic<DWORD> TotalMessagesReceived;
    // Milliseconds every synchronous send sleeps first (0: none).
    static std::atomic<DWORD> forceLatency;
    // When true every send goes to the stream channel whatever its flags.
    static std::atomic<bool> bTCPSendOnly;
    // When true, the stream channel's asynchronous sender takes every frame queued at the
    // moment (up to k_cbSendBatch bytes) and writes them with one send, instead of calling
    // the virtual Send once per message: forceLatency then sleeps once per batch, and an
    // override of Send does not see those messages. Statistics still count each message;
    // the send elapsed tick is the batch's. Off by default. Datagrams are never batched.
    static std::atomic<bool> bBatchAsyncSend;
    // The most frame bytes one batched send writes (a single larger frame goes alone).
    static constexpr int k_cbSendBatch = 65536;
    // Published for hosts; the library does not read it.
    static int DefAsyncSendBufferLen;
    // The default limits of each channel's send queue (SetAsyncSendQueueLimit): 2048
    // messages and 2 MiB of payload. A queue at its limit means the peer has not taken
    // seconds of traffic; the sender is told by AsyncSend's failure instead of the process
    // growing without bound.
    static constexpr int kDefAsyncSendQueueItems = 2048;
    static constexpr int kDefAsyncSendQueueBytes = 2 * 1024 * 1024;
    // The default keep-alive of the stream socket (SetKeepAlive): probes after 10 s of
    // silence, every 2 s, 3 of them; data unacknowledged for 16 s fails the connection.
    // A peer that falls silent is noticed within about 16 s, idle or sending.
    static constexpr DWORD kDefKeepAliveIdleMs = 10000;
    static constexpr DWORD kDefKeepAliveIntervalMs = 2000;
    static constexpr DWORD kDefKeepAliveProbes = 3;
    static constexpr DWORD kDefUserTimeOutMs = 16000;
    // Milliseconds allowed to each step of the pairing handshake, on both sides, and to
    // Connect's stream connection (default 10000). Tests may lower it.
    static std::atomic<DWORD> HandshakeTimeOut;

    // Builds its own stream socket of the given kind and sets TCP option 0x1002 to 8190.
    // That option does not exist on this platform, so the call fails and Socket returns
    // false with the socket closed. Not used by the library.
    bool Socket(int type, int protocol, int family);

    // The client side of the handshake with host:port (a dotted address or a host name).
    // On success both channels are connected and the senders run; the receive threads are
    // not started. False on failure with both sockets closed: WSAEINVAL for a host that
    // does not resolve, WSAEISCONN when the object is not idle, WSAETIMEDOUT when the
    // connection or the handshake takes too long, or the failing call's code. Blocks for
    // at most about 7 handshake time-outs.
    bool Connect(const char* host, unsigned int port, unsigned int unused = 0);

    // Starts the stream and datagram receive threads (which hand messages to OnReceived)
    // and the receive-buffer poller. For owners that do not call Receive themselves.
    void StartRecvThread();

    // Reads one message. Stream: one whole frame; returns its payload length, 0 for an
    // empty frame and also 0 when the read fails (WSAGetLastError: the reason, 0 for a
    // graceful close). A frame longer than size is not read into buffer: the read fails
    // with WSAEMSGSIZE and the stream channel is closed. The stream is read through a
    // buffer of the socket's (one recv takes in all frames that have arrived); bytes of a
    // frame not yet whole stay there, so a read that fails part way (a time-out) loses
    // nothing. Readers of one stream take turns. Datagram: one datagram of at most
    // size bytes; returns its length, 0 for an empty one, -1 on failure (WSAEMSGSIZE for a
    // longer datagram, which is dropped). Other types: 0. Each message read counts in
    // the statistics.
    int Receive(SOCKTYPE type, unsigned char* buffer, int size);
    // As Receive, but failures return -1 on both channels, so that an empty message (0)
    // can be told from a failure.
    int ReceiveMessage(SOCKTYPE type, unsigned char* buffer, int size);

    // Stream: the bytes waiting to be read (FIONREAD plus those already in the socket's
    // read buffer); true when the query succeeded. Other types: count 0, true.
    bool GetRecvBuffer(SOCKTYPE type, int& count);
    // The stream socket's receive buffer size minus the bytes waiting for the type.
    bool GetRecvBufferRemaining(SOCKTYPE type, int& remaining);
    // The same for the datagram socket; the result is that of the FIONREAD query.
    bool GetUDPRecvBufferRemaining(int& remaining);
    // The poller's last value (at most 100 ms old) and true while the poller runs; else 0
    // and false.
    virtual bool AsyncGetRecvBuffer(SOCKTYPE type, int& count);

    // True when there is no stream socket.
    bool IsEmpty();

    // Closes both channels, wakes and ends every thread of the socket, and waits for them.
    // May be called again; returns at once on an idle object.
    // REQUIRES: not called from one of the socket's own threads.
    void Close();

    // Closes the calling thread's handed-over pair; for OnAccepted to refuse it.
    bool AbortConnectedSocket();

    // Synchronous send of one message: a frame on the stream channel (flags 1) or one
    // datagram (flags 2). True when it all went out. False with WSAEMSGSIZE for more than
    // 8190 bytes, WSAEFAULT for a null data with a size above 0 and WSAEINVAL for flags
    // other than 1 or 2 (after bTCPSendOnly) or an empty datagram, counting nothing; false
    // after a send error, reported to OnSendError.
    virtual bool Send(const void* data, int size, unsigned long flags);
    // Queues a copy of the message on the channel's sender (flags 1 or 2) in order of
    // orderKey and returns at once. False with WSAECONNRESET when that sender is not
    // running, WSAENOBUFS when the channel's queue is at its limit (nothing is queued; a
    // later call succeeds once the peer takes data again), WSAEMSGSIZE / WSAEFAULT /
    // WSAEINVAL as for Send.
    virtual bool AsyncSend(const void* data, int size, unsigned long flags, unsigned long cancelId,
                           unsigned long orderKey);
    // Removes every queued item with this cancel id (every item for 0), stream queue first;
    // returns how many.
    virtual int CancelSend(unsigned long cancelId);
    // Removes queued items for which match returns true, stream queue first, each walked
    // from its head. With a nonzero limit a queue's walk stops once the running count
    // (which carries over from the stream queue to the datagram queue) exceeds the
    // limit, so up to limit + 2 items may go. match runs under the queue's lock: it must not
    // send, cancel or block.
    virtual int CancelSend(bool (*match)(void* data, int size, unsigned long flags,
                                         unsigned long cancelId, unsigned long orderKey),
                           int limit);
    // Starts both senders (datagram first). Called by Connect and SetConnectedSocket.
    void StartAsyncSendThread();
    // Limits each channel's send queue to maxItems messages and maxBytes payload bytes
    // (defaults kDefAsyncSendQueueItems, kDefAsyncSendQueueBytes). Values are raised to at
    // least 1 message and kMaxMessage bytes, so an empty queue always takes a message.
    // Lowering a limit drops nothing already queued. Any thread, any time.
    void SetAsyncSendQueueLimit(int maxItems, int maxBytes);
    void GetAsyncSendQueueLimit(int& maxItems, int& maxBytes);
    // The messages and payload bytes now waiting in one channel's queue (0 for SOCKTYPE_NONE).
    void GetAsyncSendQueued(SOCKTYPE type, int& items, int& bytes);

    // Listens on port (any address) and starts the listening thread. False when the socket
    // cannot be made, bound or put into listening state, or the object is not idle.
    bool StartServer(unsigned int port, unsigned int unused = 0);
    // Moves the calling thread's handed-over pair into target and starts its senders.
    // For OnAccepted.
    void SetConnectedSocket(CKXSocket& target);

    // getpeername of the stream socket.
    bool GetPeerName(sockaddr* address, int* length);
    // The stream peer's dotted address and port; false leaves both unchanged.
    bool GetPeerName(CString& address, unsigned int& port);
    // The keep-alive of this socket's stream channel, so that a peer that falls silent (its
    // machine gone, the network cut) is noticed: after idleMs without traffic the system
    // sends a probe every intervalMs, and after `probes` unanswered ones the connection
    // fails; data left unacknowledged for userTimeOutMs fails it as well. A blocked
    // receive then fails with WSAETIMEDOUT (the next one as a graceful close, error 0) and
    // a send with an error. idleMs 0 turns the probes off; userTimeOutMs 0 leaves the
    // system's own limit (many minutes). Idle and interval go to the system in whole
    // seconds, rounded up.
    // The values are used by the stream socket that Connect or StartServer makes
    // (accepted connections take the listening socket's) and applied at once to an open
    // one; false when that failed. Defaults: the kDef... values above.
    bool SetKeepAlive(DWORD idleMs, DWORD intervalMs, DWORD probes, DWORD userTimeOutMs);
    void GetKeepAlive(DWORD& idleMs, DWORD& intervalMs, DWORD& probes, DWORD& userTimeOutMs);

    // Sets SO_SNDTIMEO then SO_RCVTIMEO of the stream socket in milliseconds; 0 leaves that
    // one unchanged. The system rounds up to its clock tick.
    bool SetTimeOut(int sendTimeOut, int recvTimeOut);
    bool GetTimeOut(int& sendTimeOut, int& recvTimeOut);

    // The fixed text of a Windows Sockets or system error code, "<UNKNOWN ERROR>" for
    // others. Static storage.
    static const char* GetErrorString(unsigned long error);

    DWORD GetMinRecvElapsedTick() const { return m_dwMinRecvElapsedTick; }
    DWORD GetMaxRecvElapsedTick() const { return m_dwMaxRecvElapsedTick; }
    DWORD GetCurRecvElapsedTick() const { return m_dwCurRecvElapsedTick; }
    DWORD GetMinSendElapsedTick() const { return m_dwMinSendElapsedTick; }
    DWORD GetMaxSendElapsedTick() const { return m_dwMaxSendElapsedTick; }
    DWORD GetCurSendElapsedTick() const { return m_dwCurSendElapsedTick; }
    DWORD GetBytesSent() const { return m_dwBytesSent; }
    DWORD GetBytesReceived() const { return m_dwBytesReceived; }
    DWORD GetMessagesSent() const { return m_dwMessagesSent; }
    DWORD GetMessagesReceived() const { return m_dwMessagesReceived; }
    // Datagrams longer than 8190 bytes that the receive thread dropped.
    DWORD GetDroppedDatagrams() const { return m_dwDroppedDatagrams; }

    virtual void ProcessException(CException* e);

protected:
    // Makes the stream socket (this socket's keep-alive, no delay) bound to address:port
    // (any address when null). False with the socket closed on failure; WSAEINVAL for an address
    // text that does not parse.
    bool Create(unsigned int port, unsigned int unused, const char* address);
    void SetServerMode();

    // Formats (at most 999 characters) and passes the text to ProcessWarning.
    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));

    virtual void OnAccepted();
    virtual void OnReceived(unsigned char* data, int size, unsigned long flags);
    // Each returns true to end the thread that reports.
    virtual bool OnServerModeError(unsigned long error);
    virtual bool OnReadError(unsigned long error, SOCKTYPE type);
    virtual bool OnSendError(unsigned long error, SOCKTYPE type);
    virtual bool OnAsyncSendError(unsigned long error, SOCKTYPE type);
    virtual void OnSendSuccess();
    virtual void ProcessWarning(const char* text);

    CRecvBufferPoller m_recvPoller;
    CAsyncSendThread m_tcpSender;
    CAsyncSendThread m_udpSender;
    std::atomic<DWORD> m_dwMinRecvElapsedTick;
    std::atomic<DWORD> m_dwMaxRecvElapsedTick;
    std::atomic<DWORD> m_dwCurRecvElapsedTick;
    std::atomic<DWORD> m_dwMinSendElapsedTick;
    std::atomic<DWORD> m_dwMaxSendElapsedTick;
    std::atomic<DWORD> m_dwCurSendElapsedTick;
    // Manual-reset, set while their thread does not run.
    CEvent m_evTcpRecvEnded;
    CEvent m_evListenEnded;
    CEvent m_evUdpRecvEnded;
    CKXSocketHandle m_hTcpSocket;
    CKXSocketHandle m_hUdpSocket;
    std::atomic<int> m_nMode;  // 0 idle or closed, 1 listening, 2 receive threads started
    std::atomic<int> m_nPendingAccepts;
    std::atomic<DWORD> m_dwBytesSent;
    std::atomic<DWORD> m_dwBytesReceived;
    std::atomic<DWORD> m_dwMessagesSent;
    std::atomic<DWORD> m_dwMessagesReceived;
    std::atomic<DWORD> m_dwDroppedDatagrams;

private:
    friend class CAsyncSendThread;

    void ForceClose();
    // Writes frames (already framed) of `messages` messages and `payload` payload bytes
    // with one send on the stream channel, as Send does for one: forceLatency first, the
    // statistics after. False after a send error, reported to OnSendError.
    bool SendFrames(const unsigned char* frames, int bytes, int messages, int payload);
    // Keeps the send statistics of a successful send that began at start.
    void CountSent(DWORD start, int messages, int payload);
    void WaitForThreadClose();
    // The receive statistics' fields, for the stream reads.
    CElapsedTicks RecvTicks();
    // Sets the keep-alive options of the stream socket s from m_keepAlive.
    bool ApplyKeepAlive(SOCKET s);
    int ReceiveFrame(unsigned char* buffer, int size);
    bool ClientHandshake(const char* host, unsigned int port);

    // Starts one of the socket's threads with its end event reset. The thread is a library
    // thread for its whole life; when body returns or throws, it sets the end event, then
    // hands an exception thrown by pointer to ProcessException. When the system cannot
    // start it, the event is set again and the thread object stays empty.
    // REQUIRES: m_csThreads held.
    void StartSocketThread(std::thread& thread, CEvent& evEnded, void (CKXSocket::*body)());
    void TcpRecvThread();
    void UdpRecvThread();
    void ListenThread();
    struct CHandshake;
    void HandshakeThread(SOCKET stream, CHandshake& self);
    bool ServerHandshake(SOCKET stream, SOCKET& udp, CHandshake& self);
    // Joins handshake threads that have finished; all of them with bAll (they must be).
    void ReapHandshakeThreads(bool bAll);

    static std::atomic<int> m_nInsts;

    // Frames of the stream channel are read through it; reset for every new stream.
    std::unique_ptr<CStreamReader> m_pStreamReader;
    // The keep-alive values, guarded by m_csKeepAlive.
    struct CKeepAlive {
        DWORD idleMs = kDefKeepAliveIdleMs;
        DWORD intervalMs = kDefKeepAliveIntervalMs;
        DWORD probes = kDefKeepAliveProbes;
        DWORD userTimeOutMs = kDefUserTimeOutMs;
    };
    std::mutex m_csKeepAlive;
    CKeepAlive m_keepAlive;

    // Threads of the socket, joined by WaitForThreadClose. Guarded by m_csThreads.
    std::mutex m_csThreads;
    std::thread m_thrTcpRecv;
    std::thread m_thrUdpRecv;
    std::thread m_thrListen;
    // Handshake threads of server mode, oldest first. Guarded by m_csHandshakes, which also
    // pairs with m_cvHandshakes to wait for m_nPendingAccepts to reach 0; bEvicted is also
    // read by its own thread without the lock.
    struct CHandshake {
        std::thread thread;
        bool bDone = false;
        bool bPairing = true;               // still waiting for the pairing datagram
        std::atomic<bool> bEvicted{false};  // told to give up its wait for a newer one
    };
    // Makes the oldest handshake still waiting for its datagram give up, so that a newer
    // connection may take its slot; false when none waits or kMaxPendingHandshakes
    // evicted ones are still ending. REQUIRES: m_csHandshakes held.
    bool EvictOldestHandshake();
    std::mutex m_csHandshakes;
    std::condition_variable m_cvHandshakes;
    std::list<CHandshake> m_handshakes;
    int m_nEvictedHandshakes = 0;  // evicted ones whose threads still run
};

// True for the codes that mean the connection is gone: 0 (closed gracefully), 10038,
// 10053, 10054, 10058, 10061 and 10064.
KXC_API bool IsSocketDestroyedError(unsigned long error);

// The socket of a client connection: closes itself when destroyed and is silent on read
// errors.
class KXC_API CClSocket : public CKXSocket {
public:
    CClSocket();
    // Close, then the base destructor.
    ~CClSocket() noexcept(false) override;

    CZTClient* m_pClient;  // not owned; set by the connection

protected:
    bool OnReadError(unsigned long error, SOCKTYPE type) override;  // false, silent
    // Tells m_pClient (its OnSendError, when set), then warns as the base does; false.
    // Defined beside the connection (kxc/client/cl_socket_events.cpp).
    bool OnAsyncSendError(unsigned long error, SOCKTYPE type) override;
};

#endif  // KXC_SOCKET_KX_SOCKET_H_
