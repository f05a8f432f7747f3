#ifndef TOOLS_KXSERVER_SERVER_CORE_H_
#define TOOLS_KXSERVER_SERVER_CORE_H_

// CKXServerCore: what the reference server does with the messages of its clients, apart
// from the network.
//
// Every connected client is a peer with a machine id (2, 3, ... in order of connection;
// 1 is the server itself) and a link that sends bytes to it. The core reads each message
// a peer sends and answers or routes it:
//   100001 MutualInitialize  (serial, version record, table checksum): answered with
//                            100002, the same serial and the peer's machine id, or 0 when
//                            the version or checksum differs from the expected one (when
//                            the options ask for a check). An accepted peer has joined:
//                            right after the answer it gets every stored row as a kind-1
//                            table message, tables and rows in ascending id order.
//   100003 LatencySign       ends the outstanding latency probe: the round trip is kept.
//   200002 DummyFunc reply   (serial, result): handed to the CallDummyFunc that waits.
//   1, 2   table message     (row key, table id, row bytes for kind 1): applied to the
//                            stored copy, then sent unchanged to every other joined peer.
//   3      forwarded message (destination id, kind, body as packet in packet): delivered
//                            to the destination as 3, sender id, kind, body (the sender's
//                            id takes the destination's place).
//   others                   host messages: counted per kind; echoed to the sender
//                            unchanged when the options say so.
// Replies, probes and replayed rows go on the stream channel (flags 1); table messages,
// forwarded and echoed messages keep the channel they arrived on.
// Only joined peers take part: other messages from a peer that has not joined are
// dropped. Bad input (short or truncated values, a wrong type marker, an RPC id that a
// client does not send, a table id outside the allowed list, a forward to an unknown
// machine, a row over the row limit) is dropped with a log line and counted; it never
// changes the stored tables.
//
// Thread safety: every member may be called from any thread; one internal mutex orders
// them, so all peers see table messages in the order the store applied them. Links are
// called with that mutex held: SendMessage must not block for long nor call back into
// the core.
//
// Ownership: the core does not own the links. RemovePeer returns only when the core no
// longer uses that peer's link.

#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kxc/packet/zt_packet.h"
#include "kxc/platform/win_types.h"
#include "tools/kxserver/server_options.h"

// The sending side of one peer. The core never deletes a link.
class IKXServerLink {
public:
    // Sends one message on the channel of flags (1 stream, 2 datagram) without blocking
    // for long; false when it cannot be sent.
    virtual bool SendMessage(const unsigned char* data, int size, DWORD flags) = 0;

protected:
    ~IKXServerLink() = default;
};

// Log lines of the server, without a line end. Called from any thread, with the core's
// mutex held.
using KXServerLogFn = std::function<void(const std::string& line)>;

struct KXServerPeerStats {
    DWORD dwMachineId = 0;
    bool bJoined = false;
    bool bRefused = false;
    DWORD dwMessages = 0;       // messages received from the peer
    DWORD dwProbesSent = 0;     // SetLatency calls
    DWORD dwProbesLost = 0;     // probes not answered before the next one
    DWORD dwSamples = 0;        // answered probes
    DWORD dwLastLatency = 0;    // round trips in milliseconds
    DWORD dwMinLatency = 0;
    DWORD dwMaxLatency = 0;
    unsigned long long qwLatencySum = 0;
};

struct KXServerStats {
    DWORD dwPeers = 0;
    DWORD dwJoined = 0;
    DWORD dwRefused = 0;        // MutualInitialize answers of 0
    DWORD dwMessages = 0;       // every message received
    DWORD dwTableMessages = 0;  // applied table messages
    DWORD dwForwarded = 0;      // delivered forwarded messages
    DWORD dwHostMessages = 0;
    DWORD dwEchoed = 0;
    DWORD dwDropped = 0;        // bad or unroutable messages
    std::size_t nRows = 0;
    std::map<DWORD, DWORD> hostKinds;  // host messages per kind
};

class CKXServerCore {
public:
    // The first machine id given to a client.
    static constexpr DWORD k_dwFirstMachineId = 2;

    CKXServerCore(const KXServerOptions& options, KXServerLogFn log);
    CKXServerCore(const CKXServerCore&) = delete;
    CKXServerCore& operator=(const CKXServerCore&) = delete;

    // Registers a newly connected client; returns its machine id.
    DWORD AddPeer(IKXServerLink* link);
    // Forgets the peer; wakes a CallDummyFunc that waits for it. Unknown ids are ignored.
    void RemovePeer(DWORD dwMachineId);

    // Handles one message of the peer; now is the millisecond clock (timeGetTime) at its
    // arrival, flags its channel (1 stream, 2 datagram).
    void OnMessage(DWORD dwMachineId, const unsigned char* data, int size, DWORD flags, DWORD now);

    // Sends a latency probe to every joined peer: SetLatency (200003) with the peer's last
    // round trip. A probe still unanswered counts as lost.
    void Tick(DWORD now);

    // Calls DummyFunc (200001) of a joined peer with argument and waits at most timeOutMs
    // for its reply. Returns 0 with result set; -1 on time-out; -2 when the peer went away
    // while waiting; -3 when the peer is not joined or the call could not be sent.
    long CallDummyFunc(DWORD dwMachineId, int argument, int& result, DWORD timeOutMs);

    // Waits at most timeOutMs until at least n peers have joined; true when they have.
    bool WaitForJoined(std::size_t n, DWORD timeOutMs);

    // Waits at most timeOutMs until the peer has answered at least n latency probes;
    // true when it has.
    bool WaitForLatencySamples(DWORD dwMachineId, DWORD n, DWORD timeOutMs);

    // The stored row of a table, as its table messages carried it.
    bool GetRow(DWORD dwTableId, DWORD dwRowKey, std::vector<unsigned char>& row) const;

    KXServerStats GetStats() const;
    std::vector<KXServerPeerStats> GetPeers() const;
    // One line: peers, messages by sort, rows, latency over all peers.
    std::string GetStatsLine() const;

private:
    struct CPeer {
        IKXServerLink* pLink = nullptr;
        KXServerPeerStats stats;
        bool bProbeOut = false;
        DWORD dwProbeSent = 0;
    };
    struct CCall {
        DWORD dwMachineId = 0;
        bool bDone = false;
        int nResult = 0;
    };
    using CRows = std::map<DWORD, std::vector<unsigned char>>;

    // All REQUIRES: m_mutex held.
    void LogV(const std::string& prefix, const char* format, va_list args);
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Drop(DWORD dwMachineId, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Send(CPeer& peer, const CZTPacket& packet, DWORD flags);
    void OnMutualInitialize(DWORD dwMachineId, CPeer& peer, CZTPacket& packet);
    void OnLatencySign(CPeer& peer, DWORD now);
    void OnDummyFuncReply(DWORD dwMachineId, CZTPacket& packet);
    void OnTableMessage(DWORD dwMachineId, DWORD dwKind, CZTPacket& packet, DWORD flags);
    void OnForward(DWORD dwMachineId, CZTPacket& packet, DWORD flags);
    void OnHostMessage(DWORD dwMachineId, CPeer& peer, DWORD dwKind, CZTPacket& packet,
                       DWORD flags);
    void Replay(CPeer& peer);
    bool TableAllowed(DWORD dwTableId) const;

    const KXServerOptions m_options;
    const KXServerLogFn m_log;

    // Guarded by m_mutex; m_cv signals joins, removals, latency samples and DummyFunc
    // replies.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<DWORD, CPeer> m_peers;
    DWORD m_dwNextMachineId = k_dwFirstMachineId;
    std::map<DWORD, CRows> m_tables;
    std::map<DWORD, CCall> m_calls;  // by serial
    DWORD m_dwNextSerial = 1;
    KXServerStats m_stats;
};

#endif  // TOOLS_KXSERVER_SERVER_CORE_H_
