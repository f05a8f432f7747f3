#ifndef KXC_CLIENT_ZT_CLIENT_H_
#define KXC_CLIENT_ZT_CLIENT_H_

// CZTClient: the game client's connection to the game server.
//
// The host derives its own class, creates one object, registers and names its tables
// (CZTClientTableBase::Init, m_mapTableNames, InitTableChecksum), fills m_versionInfo,
// connects with ConnectToServer and calls ProcessPerFrame once per frame on its main
// thread. The connection owns a CClSocket with a stream and a datagram channel, runs one
// receive loop per channel and one dispatch loop, and keeps the machine id the server gave
// this client in the handshake (MutualInitialize). In single mode there is no network and
// the machine id is 1.
//
// The road of a message from the server: the channel's receive loop reads it and first
// offers it to the call layer as a reply (ProcessRpcClientReceive); a reply goes to the
// waiting thread and no further. Anything else is distributed to the dispatch thread,
// which, holding m_csDispatch, offers it as a call from the server
// (ProcessRpcServerReceive) and otherwise calls ProcessMessage: the packet filter sees
// every message, kinds 1 and 2 go to the registered table of their table id, and every
// other kind is left to the host's override (the base returns false). So all calls from
// the server and all ordinary messages are handled on the one dispatch thread, one at a
// time, in arrival order per channel. The queue between the receive threads and the
// dispatch thread is bounded (SetDispatchQueueLimit, CDispatchGate): when it is full the
// stream channel waits and datagrams are dropped.
//
// Message layouts (each value an unsigned 32-bit packet value, with its type marker while
// type checking is on):
//   every message             kind first; 1 and 2 table messages, 3 forwarded, 0 and
//                             100001 up the call layer, the rest the host's
//   host message (to id 1)    kind, then the body's bytes raw
//   forwarded (to any other)  3, destination machine id, kind, body as packet in packet
//   table message             kind, row key, table id, then the body's bytes raw
//
// Threads: the host's main thread (connect, disconnect, per-frame work, sends), the two
// receive threads and the dispatch thread of a connection, and the socket's own threads.
// m_lock is a CSyncRecurseChecker: it marks the connection's sections but never waits, so
// those sections do not exclude each other. The real exclusion is m_csDispatch, which the
// dispatch thread holds around every message: a host thread takes it to keep message
// handling (table dispatch included) out of its own work on the tables. The receive
// threads take neither lock. Sends may come from any thread.
//
// Ownership: the connection owns its socket and its three threads, and stops and waits
// for them in Disconnect and in its destructor. Tables are the host's; the connection only
// points at them and must not dispatch to a table after the host destroys it (disconnect
// first, or unregister it under m_csDispatch).
//
// Failure: ConnectToServer reports by its CONNRESULT; sends by false. An exception
// (CException*) that escapes the handling of a message on the dispatch thread is reported
// through KXWarning and freed, the message is dropped and dispatch goes on. A receive loop
// ends when its channel is gone (IsSocketDestroyedError) or OnReceiveError says so; an
// exception escaping it is reported with ReportError and ends that loop. Every receive
// loop that ends wakes all blocked calls (RpcCancelAllBlockedCall) and the waiting
// ReceiveFiltered (CancelReceiveFiltered), which return as failed.
//
// REQUIRES: the thread that calls ConnectToServer has called RpcThreadInit (the handshake
// is a blocking call). Not copyable.

#include <atomic>

#include "kxc/client/dispatch_gate.h"
#include "kxc/client/packet_filter.h"
#include "kxc/client/zt_client_table_base.h"
#include "kxc/game/dist_receiver.h"
#include "kxc/game/distributor.h"
#include "kxc/packet/zt_packet.h"
#include "kxc/platform/export.h"
#include "kxc/platform/map.h"
#include "kxc/platform/object.h"
#include "kxc/platform/sync_objects.h"
#include "kxc/platform/win_types.h"
#include "kxc/rpc/kx_rpc_client_to_server.h"
#include "kxc/rpc/kx_rpc_server_to_client.h"
#include "kxc/socket/kx_socket.h"
#include "kxc/sync/checking_locks.h"
#include "kxc/sync/rec_mutex.h"
#include "kxc/sync/simple_thread.h"

class CZTClient;

// The result of ConnectToServer. 3 is not produced.
enum CONNRESULT {
    CONN_OK = 0,
    CONN_REFUSED = 1,     // the server answered with machine id 0
    CONN_SOCKETFAIL = 2,  // the socket could not connect
    CONN_NOREPLY = 4,     // the handshake call failed three times
    CONN_ALREADY = 5,     // already connected; nothing changed
};

// Traffic of one table id, in message bytes.
struct ZTTRAFFIC {
    DWORD dwBytesSent;
    DWORD dwBytesReceived;
};

// The receive loop of one channel: reads messages from the connection's socket, hands
// replies to the call layer and everything else to the dispatch thread.
// Thread safety: m_bStop may be set from any thread; the rest is set by the connection
// before the thread starts.
class KXC_API CClientRecvThread : public CSimpleThread {
public:
    CClientRecvThread();
    // Waits for the loop to end.
    ~CClientRecvThread() override;

    CEvent m_evEnded;  // manual-reset, set while the loop does not run
    SOCKTYPE m_eSockType;
    CZTClient* m_pClient;
    std::atomic<bool> m_bStop;

protected:
    void Run() override;
};

// The dispatch loop: takes the distributed messages one at a time and handles them under
// the connection's m_csDispatch. Ends when its receive is cancelled.
class KXC_API CClientDispatchThread : public CSimpleThread {
public:
    CClientDispatchThread();
    // Waits for the loop to end.
    ~CClientDispatchThread() override;

    CEvent m_evEnded;  // manual-reset, set while the loop does not run
    CDistributor m_distributor;
    CDistReceiver m_receiver;  // attached to m_distributor
    CZTClient* m_pClient;
    // The receive threads distribute through it: it bounds m_receiver's queue.
    CDispatchGate m_gate;

protected:
    void Run() override;
};

class KXC_API CZTClient : public CObject,
                          public CPacketFilter,
                          public CKXRpcServerToClient,
                          public CKXRpcClientToServer {
    DECLARE_DYNAMIC(CZTClient)

public:
    // Idle: not connected, multi mode, machine id 0, throttling switch on.
    CZTClient();
    CZTClient(const CZTClient&) = delete;
    CZTClient& operator=(const CZTClient&) = delete;
    // Disconnects (waiting for the threads), then destroys the members. A derived class
    // whose overrides the threads call disconnects in its own destructor, before its part
    // of the object is gone.
    ~CZTClient() noexcept(false) override;

    // Sets / reads the machine id.
    virtual void SetThisMachineId(unsigned long dwMachineId);
    // Connects to host:port (the arguments go to CKXSocket::Connect unchanged), starts
    // the three threads and makes the MutualInitialize call with m_versionInfo and
    // GetTableChecksum() up to three times, each waiting up to 3000 ms for the reply
    // (RpcReplyTimeOut is set for the handshake and restored after it).
    // Returns CONN_OK (connected, machine id set) or, with the object left idle and every
    // thread stopped: CONN_ALREADY at once when connected, CONN_SOCKETFAIL,
    // CONN_REFUSED, CONN_NOREPLY.
    // m_csDispatch is held from before the threads start until the machine id is set, so
    // the first dispatched message already sees the id.
    // Blocking: the socket's connect, a settling pause of 1 s, then up to three calls.
    // REQUIRES: the calling thread has called RpcThreadInit; not called on the dispatch
    // thread.
    virtual CONNRESULT ConnectToServer(const char* host, unsigned int port, unsigned int unused);
    // Handles one message that is neither a reply nor a call from the server; its cursor
    // stands at the start. Reads the kind and shows the message to the packet filter.
    // Kinds 1 and 2 are table messages: while a machine id is set, they go to the table
    // registered under their table id (and count as received for that id); a message
    // for an id without a table is dropped. Returns true for kinds 1 and 2 (handled),
    // false for every other kind (the host's).
    // @throws what packet reads throw for a message too short to hold its header.
    virtual bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                                unsigned long dwFlags);
    // Sends a host message of dwKind to dwTo, queued on the channel of dwFlags (1 stream,
    // 2 datagram). To machine 1 (the server): kind, then pBody's bytes up to its cursor
    // (none when pBody is null). To any other machine: a forwarded message, which needs a
    // body (null or empty: false, nothing sent). Returns whether it was queued; false in
    // single mode.
    // @throws what packet writes throw when the message does not fit (8190 bytes).
    virtual bool SendMessageA(unsigned long dwTo, unsigned long dwKind, CZTPacket* pBody,
                              unsigned long dwFlags);
    // Once per frame on the host's main thread: in multi mode carries out a requested
    // disconnect (m_bDisconnectRequest) and runs every table's ProcessPerFrame in map
    // order; in both modes counts the frame.
    virtual void ProcessPerFrame();
    // A message the call layer held back while a call was blocked: served as a call from
    // the server, or else handled by ProcessMessage under machine id 1.
    virtual void ProcessPendingReceive(CZTPacket& packet, unsigned long dwFlags);
    // Rewinds and offers the packet as a reply to this client's calls; true when taken.
    virtual bool ProcessRpcClientReceive(unsigned long first, unsigned long second,
                                         CZTPacket& packet, unsigned long dwFlags);
    // Rewinds and offers the packet as a call from the server; true when served.
    virtual bool ProcessRpcServerReceive(unsigned long first, unsigned long second,
                                         CZTPacket& packet, unsigned long dwFlags);
    // A receive error on a channel: true (end that loop) when the connection is gone.
    virtual bool OnReceiveError(unsigned long dwError, SOCKTYPE eType);
    // An asynchronous send failure: when the connection is gone, wakes every blocked call
    // and returns true; otherwise false.
    virtual bool OnSendError(unsigned long dwError);
    // Stores the two values (m_nTimeOut1, m_nTimeOut2) for the host.
    virtual void SetTimeOut(int nTimeOut1, int nTimeOut2);

    // Calls from the server, served on the dispatch thread.
    // Does nothing: leaves result alone and returns 0.
    long DummyFunc(unsigned long first, unsigned long second, int argument, int& result) override;
    // Stores the latency the server measured and answers at once with LatencySign on the
    // datagram channel. Returns 0.
    long SetLatency(unsigned long first, unsigned long second, unsigned long dwLatency) override;
    // Sends a reply to the server, queued on the stream channel.
    bool Reply(unsigned long first, unsigned long second, CZTPacket& packet) override;

    // Transport of this client's calls: the packet's bytes go to the server on flags, queued
    // when bAsync (the machine ids are not used: every call goes to the server).
    bool Request(unsigned long first, unsigned long second, CZTPacket& packet,
                 unsigned long dwFlags, bool bAsync) override;
    // Drops queued, unsent requests that match set (RpcCancelOk), at most about n (see
    // CKXSocket::CancelSend); returns how many were dropped.
    int CancelRequest(CRpcCancelRequestSet& set, int n) override;

    // Closes the socket and waits for the stream, datagram and dispatch threads, in that
    // order; the machine id becomes 0. Does nothing when not connected. The flag is not
    // used.
    // REQUIRES: not called on one of the connection's own threads.
    void Disconnect(bool bUnused);
    bool IsConnected() const { return m_bConnected.load(); }
    unsigned long GetThisMachineId();

    // Empty every table (DeleteContents), then switch mode: single sets machine id 1,
    // multi machine id 0. Both return true.
    // REQUIRES: not connected.
    bool SetSingleMode();
    bool SetMultiMode();
    bool IsSingleMode() const { return m_bSingleMode.load(); }
    // RemoveAll of every registered table, in map order.
    void DeleteContents();

    // Sends bytes as they are on flags: queued when bAsync, else at once. False in single
    // mode (nothing sent) or when the socket fails (its WSAGetLastError code stands).
    bool RawSend(unsigned char* pData, int nSize, unsigned long dwFlags, bool bAsync);
    // Sends a table message (kind, row key, table id, then pBody's bytes up to its cursor)
    // for the table registered under dwTableId, queued on dwFlags (0: the table's default
    // flags), and counts its size as sent for that id and table whether the send succeeded
    // or not. False without sending when no table is registered under dwTableId. The first
    // argument is not used.
    bool SendTableMessage(unsigned long unused, unsigned long dwRowKey, unsigned long dwKind,
                          unsigned long dwTableId, CZTPacket* pBody, unsigned long dwFlags);

    // The bound of the queue between the receive threads and the dispatch thread, in
    // messages (default CDispatchGate::k_nDefaultLimit, 512, about 4 MB). While the queue
    // is full the stream channel is not read, so a server that sends faster than the
    // host's handlers take is held back by the transport, and datagrams are dropped
    // (GetDroppedDatagrams). While a thread waits for a call's reply the stream channel
    // reads on up to twice the limit, so that the reply, which never queues, can pass.
    // Any thread, any time.
    void SetDispatchQueueLimit(int nMessages) { m_thrDispatch.m_gate.SetLimit(nMessages); }
    int GetDispatchQueueLimit() { return m_thrDispatch.m_gate.GetLimit(); }
    // Datagrams dropped because the dispatch queue was full, since construction.
    DWORD GetDroppedDatagrams() const { return m_thrDispatch.m_gate.GetDropped(); }

    // The throttling switch, kept for the host; the library's send paths do not read it.
    void SetEnableThroattling(bool bEnable) { m_bEnableThrottling = bEnable; }
    bool GetEnableThroattling() { return m_bEnableThrottling.load(); }
    // True while a latency probe is outstanding (m_dwLatencyProbeTime is not 0).
    bool GetLastLatencyMasked() const { return m_dwLatencyProbeTime.load() != 0; }
    // True when a probe has been outstanding for more than 4000 ms (safe across the wrap
    // of the millisecond clock).
    bool NoResponseFromServer();

    // Adds the registered tables' ids and name lengths to the checksum (never leaving it
    // 0). Call once, after every table is registered and named, before connecting.
    void InitTableChecksum();
    unsigned long GetTableChecksum() const { return m_dwTableChecksum; }
    // The traffic counted for dwTableId; false (out zeroed) when nothing was counted.
    bool GetTraffic(unsigned long dwTableId, ZTTRAFFIC& out);

    std::atomic<bool> m_bConnected;
    std::atomic<bool> m_bSingleMode;
    std::atomic<DWORD> m_dwThisMachineId;
    CClientRecvThread m_thrRecvDatagram;
    CClientRecvThread m_thrRecvStream;
    CClientDispatchThread m_thrDispatch;
    // Registered tables (not owned); written by table registration on the host's main
    // thread before connecting, read by the connection's threads.
    CTableIdMap m_mapTables;
    int m_nFrameCount;
    CClSocket m_socket;
    // Table names (not owned), filled by the host; read by InitTableChecksum.
    CTableNameMap m_mapTableNames;
    CSyncRecurseChecker m_lock;
    CRecCriticalSection m_csDispatch;
    // When the host sets it, the next ProcessPerFrame disconnects and clears it.
    std::atomic<bool> m_bDisconnectRequest;
    // timeGetTime of an outstanding latency probe, 0 when none; set by the host.
    std::atomic<DWORD> m_dwLatencyProbeTime;
    std::atomic<bool> m_bEnableThrottling;
    ZTVERSIONINFO m_versionInfo;
    // The latency last set by the server; 0 from the start of every ConnectToServer.
    std::atomic<DWORD> m_dwLatency;
    int m_nTimeOut1;
    int m_nTimeOut2;
    // Guarded by m_csTraffic, which is taken only around an update or read.
    CMap<DWORD, DWORD, ZTTRAFFIC, ZTTRAFFIC&> m_mapTraffic;
    CCriticalSection m_csTraffic;
    DWORD m_dwTableChecksum;

private:
    friend class CClientRecvThread;
    friend class CClientDispatchThread;

    // Does nothing; not called by the library.
    void NotifyDisconnected();
    // Closes the socket, stops the three threads and waits for them (stream, datagram,
    // dispatch), then leaves the object idle.
    void StopConnection();
    // Calls pfnWork (virtual) on every registered table, in map order.
    void ForEachTable(void (CZTClientTableBase::*pfnWork)());
    // Adds cb to one of dwTableId's counters under m_csTraffic.
    void CountTraffic(DWORD dwTableId, DWORD cb, bool bSent);
    // Handles one distributed message on the dispatch thread under m_csDispatch; an
    // exception that escapes is reported and freed.
    void DispatchOne(CZTPacket& packet, unsigned long dwFlags);
};

#endif  // KXC_CLIENT_ZT_CLIENT_H_
