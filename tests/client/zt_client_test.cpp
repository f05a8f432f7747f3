/*
 * Tests CZTClient in three stages. The first runs with no network: single mode, traffic counting,
 * message routing, pending messages and the no-response check across the tick wrap. The second
 * runs against CGameServerPeer, a scripted server on loopback, and the last against the CKXServer
 * reference server. CTestClient records host messages and send errors, and CIntTable records
 * applied table messages, each behind its own mutex and condition variable. That lets the test
 * thread wait, with a bound, for what the client's receive and dispatch threads produce. The
 * fixture starts sockets and this thread's RPC state and collects warnings in g_warnings for each
 * test.
 */
#include "kxc/client/zt_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kxc/frame/kx_warning.h"
#include "kxc/platform/clock.h"
#include "kxc/rpc/internal/reply_hand_over.h"
#include "kxc/rpc/rpc_state.h"
#include "kxc/sync/thread_registry.h"
#include "kxc/sync/thread_block.h"
#include "tests/support/bounded_thread.h"
#include "tools/kxserver/kx_server.h"
#include "tests/support/game_server_peer.h"
#include "tests/support/process_resources.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The one table id in these tests. Table messages carry it as their third u32, after the kind and
// the row key.
constexpr unsigned long kTableId = 9;

// One row: an int.
class CIntRow : public CObject {
public:
    int m_nValue = 0;
};

// A table of int rows that applies the server's table messages and records them.
class CIntTable : public CZTClientTableBase {
public:
    CObject* NewElement() override { return new CIntRow; }
    void WriteElement(CZTPacket& packet, CObject* p) override {
        packet << static_cast<CIntRow*>(p)->m_nValue;
    }
    void ReadElement(CZTPacket& packet, CObject* p) override {
        packet >> static_cast<CIntRow*>(p)->m_nValue;
    }
    // SetAt and GetAt take a plain int buffer. These two overrides copy between that int and the
    // row object.
    void CopyElementTo(CObject* p, void* pOut) override {
        *static_cast<int*>(pOut) = static_cast<CIntRow*>(p)->m_nValue;
    }
    void CopyElementFrom(CObject* p, void* pData) override {
        static_cast<CIntRow*>(p)->m_nValue = *static_cast<int*>(pData);
    }
    // Kind 1 sets a row and every other kind removes one. Both are applied with third argument 1,
    // keeping the change local so it is not echoed to the server.
    void ProcessMessage(unsigned long dwMachineId, unsigned long dwRowKey, unsigned long dwKind,
                        CZTPacket& packet) override {
        if (dwKind == k_dwTableRowSet) {
            CIntRow row;
            ReadElement(packet, &row);  // throws on a truncated row
            SetAt(dwRowKey, &row.m_nValue, 1, 0);
        } else {
            RemoveAt(dwRowKey, 1, 0);
        }
        // Counted and signalled only after the row has changed, so a woken waiter already sees the
        // new value.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nApplied++;
        m_dwLastMachineId = dwMachineId;
        m_cv.notify_all();
    }
    // True once at least n messages are applied, false if kPeerWait passes first.
    bool WaitForApplied(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kPeerWait, [&] { return m_nApplied >= n; });
    }
    // Returns -1 for a missing key, so tests only store values other than -1.
    int Value(unsigned long dwKey) {
        int v = -1;
        return GetAt(dwKey, &v) ? v : -1;
    }
    // Counts frames so tests can tell whether the client drove its tables on a frame.
    void ProcessPerFrame() override { ++m_nFrames; }

    int m_nFrames = 0;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nApplied = 0;
    unsigned long m_dwLastMachineId = 0;
};

// A host connection that records the messages left to it. Kind 66 reads a value its body
// does not have, as a host handler given a bad message would.
class CTestClient : public CZTClient {
public:
    // The derived body runs before its members are destroyed. Disconnecting here stops the
    // client's threads while the mutex and vectors they use still exist.
    ~CTestClient() override { Disconnect(true); }
    struct Host {
        unsigned long dwMachineId;
        unsigned long dwKind;
        unsigned long dwFlags;
        Bytes rest;
    };
    // Whatever the base takes is not recorded. Anything else is stored with its machine id, kind,
    // flags and remaining bytes.
    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        // The base may have moved the cursor, so the kind is reread from the start.
        packet.Rewind();
        unsigned long dwKind = 0;
        packet >> dwKind;
        // An int is read that the body does not have. BadMessagesDoNotStopDispatch relies on
        // dispatch going on after this read.
        if (dwKind == 66) {
            int missing;
            packet >> missing;
        }
        // The rest is the bytes from the cursor to the end, so the body after the kind.
        Host host{dwMachineId, dwKind, dwFlags,
                  Bytes(packet.m_data + packet.GetPoint(), packet.m_data + packet.GetSize())};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_host.push_back(host);
        m_cv.notify_all();
        return true;
    }
    // Records the error, wakes waiters, then returns whatever the base decides.
    bool OnSendError(unsigned long dwError) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sendErrors.push_back(dwError);
        m_cv.notify_all();
        return CZTClient::OnSendError(dwError);
    }
    // Waits up to ms for a send error; returns the errors so far.
    std::vector<unsigned long> WaitForSendError(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_sendErrors.empty(); });
        return m_sendErrors;
    }
    bool WaitForHost(size_t n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, kPeerWait, [&] { return m_host.size() >= n; });
    }
    std::vector<Host> HostMessages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_host;
    }
private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Host> m_host;
    std::vector<unsigned long> m_sendErrors;
};

// Packet bytes holding each value in turn through the packet's << for unsigned long. With type
// checking off, that is four little-endian bytes per value.
Bytes U32s(std::initializer_list<unsigned long> values) {
    return PacketBytes([&](CZTPacket& p) {
        for (unsigned long v : values) {
            p << v;
        }
    });
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Warnings go to memory while a test runs.
std::mutex g_warningMutex;
std::vector<std::string> g_warnings;
// Installed as gKXProcessWarning in SetUp. The mutex is needed because warnings can come from the
// client's threads.
void RecordWarning(const char* text) {
    std::lock_guard<std::mutex> lock(g_warningMutex);
    g_warnings.push_back(text);
}

class ZTClientTest : public ::testing::Test {
protected:
    // Sockets are started before any use, this thread's RPC state is set up, and its last error is
    // cleared so no earlier value reaches the test.
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();
        RpcSetLastError(0);
        m_pPreviousWarning = gKXProcessWarning;
        gKXProcessWarning = &RecordWarning;
        std::lock_guard<std::mutex> lock(g_warningMutex);
        g_warnings.clear();
    }
    void TearDown() override {
        // Puts back the warning handler saved in SetUp before the RPC state of this thread is torn
        // down.
        gKXProcessWarning = m_pPreviousWarning;
        RpcThreadUninit();
    }
    // Starts m_server and connects client to it; the server side is m_server.Client(i).
    void StartServer() { ASSERT_TRUE(m_server.Start()); }
    // Waits until the server has i + 1 clients, so Client(i) is the connection just made. i is the
    // number of earlier connects to this server, failed or refused ones included.
    CGameServerClient* Connect(CTestClient& client, size_t i) {
        EXPECT_EQ(CONN_OK, client.ConnectToServer("127.0.0.1", m_server.Port(), 0));
        EXPECT_TRUE(m_server.WaitForClients(i + 1));
        return m_server.Client(i);
    }
    // Flags 1 is the stream channel. Tests sort received messages by it: 1 for the stream, other
    // values for the datagram.
    void SendFrame(CGameServerClient* peer, const Bytes& frame, unsigned long flags = 1) {
        ASSERT_TRUE(peer->Send(frame.data(), static_cast<int>(frame.size()), flags));
    }

    // Held by pointer: the fixture's destructor may not throw, a socket's may.
    std::unique_ptr<CGameServerPeer> m_pServer = std::make_unique<CGameServerPeer>();
    // A reference to the owned peer, valid because m_pServer is declared and so initialised first.
    CGameServerPeer& m_server = *m_pServer;
    void (*m_pPreviousWarning)(const char*) = nullptr;
};

// ---------------------------------------------------------------------------------------
// Without a network

TEST_F(ZTClientTest, SingleModeSendsNothingAndOnlyCountsFrames) {
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    int v = 5;
    table.SetAt(1, &v, 1, 0);

    // Switching to single mode sets machine id 1 and empties the tables.
    ASSERT_TRUE(client.SetSingleMode());
    EXPECT_TRUE(client.IsSingleMode());
    EXPECT_EQ(1u, client.GetThisMachineId());
    EXPECT_EQ(0, table.GetCount());  // the switch empties the tables

    CZTPacket body(CZTPacket::store);
    body << 1;
    unsigned char raw[4] = {1, 2, 3, 4};
    // In single mode every send path fails: to the server, to another machine, raw, reply and
    // table messages.
    EXPECT_FALSE(client.SendMessageA(1, 7, nullptr, 1));
    EXPECT_FALSE(client.SendMessageA(5, 7, &body, 1));
    EXPECT_FALSE(client.RawSend(raw, 4, 1, false));
    EXPECT_FALSE(client.Reply(1, 2, body));
    EXPECT_FALSE(client.SendTableMessage(1, 1, 1, kTableId, &body, 0));

    // Only the client's frame count moves in single mode. After SetMultiMode the table gets its
    // frame too and the count reaches 3.
    client.ProcessPerFrame();
    client.ProcessPerFrame();
    EXPECT_EQ(2, client.m_nFrameCount);
    EXPECT_EQ(0, table.m_nFrames);

    ASSERT_TRUE(client.SetMultiMode());
    EXPECT_EQ(0u, client.GetThisMachineId());
    client.ProcessPerFrame();
    EXPECT_EQ(1, table.m_nFrames);
    EXPECT_EQ(3, client.m_nFrameCount);
}

TEST_F(ZTClientTest, TableSendsCountTrafficAndUnregisteredIdsSendNothing) {
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    CZTPacket body(CZTPacket::store);
    body << 3;

    // Not connected: the send fails, the bytes still count (kind, key, id, 4-byte body).
    EXPECT_FALSE(client.SendTableMessage(1, 4, 1, kTableId, &body, 0));
    ZTTRAFFIC traffic;
    ASSERT_TRUE(client.GetTraffic(kTableId, traffic));
    // 16 bytes: kind, key and id as three u32s plus the 4-byte int body. They are counted both in
    // the client's traffic for id 9 and on the table itself.
    EXPECT_EQ(16u, traffic.dwBytesSent);
    EXPECT_EQ(0u, traffic.dwBytesReceived);
    EXPECT_EQ(16u, table.GetBytesSent());

    // Id 10 has no table, so the send fails and GetTraffic finds no entry for it.
    EXPECT_FALSE(client.SendTableMessage(1, 4, 1, kTableId + 1, &body, 0));
    EXPECT_FALSE(client.GetTraffic(kTableId + 1, traffic));
}

TEST_F(ZTClientTest, ProcessMessageRoutesByKind) {
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    CZTPacket packet(CZTPacket::load);
    auto Load = [&](const Bytes& bytes) {
        packet.Assign(bytes.data(), static_cast<int>(bytes.size()));
        return std::ref(packet);
    };
    // Row set for key 4 in table 9 with value 8: kind 1, key 4, id 9, then the int.
    const Bytes row = Concat(U32s({1, 4, kTableId}), PacketBytes([](CZTPacket& p) { p << 8; }));

    // Machine id 0: a table message is taken but not applied.
    EXPECT_TRUE(client.CZTClient::ProcessMessage(1, Load(row), 1));
    EXPECT_EQ(0, table.GetCount());

    // With a machine id set, the same message is applied, and its full length counts as traffic
    // received.
    client.SetThisMachineId(3);
    EXPECT_TRUE(client.CZTClient::ProcessMessage(1, Load(row), 1));
    EXPECT_EQ(8, table.Value(4));
    ZTTRAFFIC traffic;
    ASSERT_TRUE(client.GetTraffic(kTableId, traffic));
    EXPECT_EQ(row.size(), traffic.dwBytesReceived);

    // An id without a table is dropped and not counted.
    EXPECT_TRUE(client.CZTClient::ProcessMessage(1, Load(U32s({2, 4, 77})), 1));
    EXPECT_FALSE(client.GetTraffic(77, traffic));

    // Kind 2 for key 4 removes the row, leaving the table empty.
    EXPECT_TRUE(client.CZTClient::ProcessMessage(1, Load(U32s({2, 4, kTableId})), 1));
    EXPECT_EQ(0, table.GetCount());

    // Any other kind is the host's, after the filter has seen it.
    EXPECT_FALSE(client.CZTClient::ProcessMessage(1, Load(U32s({50, 1})), 1));
    // A kind-3 message with two values also returns false.
    EXPECT_FALSE(client.CZTClient::ProcessMessage(1, Load(U32s({3, 2, 50})), 1));
}

TEST_F(ZTClientTest, PendingMessagesAreServedOrHandledUnderTheServersId) {
    CTestClient client;
    client.SetThisMachineId(4);
    CZTPacket packet(CZTPacket::load);
    const Bytes call = U32s({200003, 1, 77});  // SetLatency
    packet.Assign(call.data(), static_cast<int>(call.size()));
    packet.SetPoint(4);  // wherever the cursor stands, the message is read from its start
    // The server call sets m_dwLatency to its third value 77 and is not passed to the host.
    client.ProcessPendingReceive(packet, 1);
    EXPECT_EQ(77u, client.m_dwLatency.load());
    EXPECT_TRUE(client.HostMessages().empty());

    const Bytes host = U32s({50, 5});
    packet.Assign(host.data(), static_cast<int>(host.size()));
    // A host message handed over here reaches the host under machine id 1 with the flags given.
    // The rest holds the values after the kind.
    client.ProcessPendingReceive(packet, 2);
    auto messages = client.HostMessages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(1u, messages[0].dwMachineId);
    EXPECT_EQ(50u, messages[0].dwKind);
    EXPECT_EQ(2u, messages[0].dwFlags);
    EXPECT_EQ(U32s({5}), messages[0].rest);
}

TEST_F(ZTClientTest, NoResponseFromServerAcrossTheWrap) {
    CTestClient client;
    // The tick is set 500 ms before the wrap, so probe time plus 3000 lies past 0.
    KXSetTickCountForTest(0xFFFFFFFFu - 500);
    EXPECT_FALSE(client.NoResponseFromServer());  // no probe
    EXPECT_FALSE(client.GetLastLatencyMasked());

    const DWORD dwProbe = timeGetTime();
    client.m_dwLatencyProbeTime = dwProbe;
    // Setting a probe time masks the latency. No response is reported at 3000 ms after the probe,
    // but it is at 4001 ms.
    EXPECT_TRUE(client.GetLastLatencyMasked());
    EXPECT_FALSE(client.NoResponseFromServer());
    KXSetTickCountForTest(dwProbe + 3000);  // past the wrap, within the limit
    EXPECT_FALSE(client.NoResponseFromServer());
    KXSetTickCountForTest(dwProbe + 4001);
    EXPECT_TRUE(client.NoResponseFromServer());

    // A probe time of 0 means no probe is pending, whatever the tick.
    client.m_dwLatencyProbeTime = 0;
    EXPECT_FALSE(client.NoResponseFromServer());
}

// ---------------------------------------------------------------------------------------
// Against a server on loopback

TEST_F(ZTClientTest, ConnectGivesIdsAndSendsTheHandshake) {
    StartServer();
    CTestClient first;
    CTestClient second;
    CIntTable table;
    table.Init(&first, kTableId);
    first.m_mapTableNames.SetAt(kTableId, "items");
    first.InitTableChecksum();
    first.m_versionInfo = ZTVERSIONINFO(1, 2, 300);
    RpcSetLastError(-1);  // a stale error of this thread must not fail the handshake

    CGameServerClient* peer = Connect(first, 0);
    ASSERT_NE(nullptr, peer);
    EXPECT_TRUE(first.IsConnected());
    // The scripted server hands out ids from 2 upward, one per connect, reconnects included: 2, 3,
    // then 4.
    EXPECT_EQ(2u, first.GetThisMachineId());
    EXPECT_EQ(ZTVERSIONINFO(1, 2, 300), peer->m_version);
    // The checksum the server received: the name "items" is 5 bytes, times id 9.
    EXPECT_EQ(5u * kTableId, peer->m_dwChecksum.load());
    EXPECT_EQ(INFINITE, RpcReplyTimeOut.load());  // restored

    // Connecting while connected returns CONN_ALREADY and keeps the id.
    EXPECT_EQ(CONN_ALREADY, first.ConnectToServer("127.0.0.1", m_server.Port(), 0));
    EXPECT_EQ(2u, first.GetThisMachineId());

    Connect(second, 1);
    EXPECT_EQ(3u, second.GetThisMachineId());

    // Disconnect clears the id and stops the stream, datagram and dispatch threads.
    first.Disconnect(true);
    EXPECT_FALSE(first.IsConnected());
    EXPECT_EQ(0u, first.GetThisMachineId());
    for (CSimpleThread* t : {static_cast<CSimpleThread*>(&first.m_thrRecvStream),
                             static_cast<CSimpleThread*>(&first.m_thrRecvDatagram),
                             static_cast<CSimpleThread*>(&first.m_thrDispatch)}) {
        EXPECT_FALSE(t->GetWorking());
    }
    first.Disconnect(true);  // idle: nothing happens

    // Reconnect and get the next id.
    Connect(first, 2);
    EXPECT_EQ(4u, first.GetThisMachineId());
}

TEST_F(ZTClientTest, FailedConnectsLeaveTheObjectIdle) {
    // A port that nobody listens on.
    unsigned short port = 0;
    // Listening on port 0 and then closing leaves a port known to be free a moment ago, so the
    // connect fails at the socket.
    SOCKET s = RawListen(port);
    kxsock::closesocket(s);
    CTestClient client;
    EXPECT_EQ(CONN_SOCKETFAIL, client.ConnectToServer("127.0.0.1", port, 0));

    StartServer();
    // A refused handshake returns CONN_REFUSED and leaves no thread of the client running.
    m_server.m_eHandshake = CGameServerPeer::kRefuse;
    EXPECT_EQ(CONN_REFUSED, client.ConnectToServer("127.0.0.1", m_server.Port(), 0));
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(0u, client.GetThisMachineId());
    EXPECT_FALSE(client.m_thrDispatch.GetWorking());
    EXPECT_FALSE(client.m_thrRecvStream.GetWorking());

    // After the failures the same object connects and dispatches normally.
    m_server.m_eHandshake = CGameServerPeer::kAnswer;
    // The refused connect already counts as a client of the peer, so this one is index 1.
    CGameServerClient* peer = Connect(client, 1);
    ASSERT_NE(nullptr, peer);
    SendFrame(peer, U32s({50, 1}));
    EXPECT_TRUE(client.WaitForHost(1));
}

TEST_F(ZTClientTest, SilentServerGivesNoReplyAfterThreeAttempts) {
    StartServer();
    m_server.m_eHandshake = CGameServerPeer::kSilent;
    CTestClient client;
    // A silent peer gets the handshake call three times before CONN_NOREPLY. The reply time-out is
    // back to INFINITE after the attempts.
    EXPECT_EQ(CONN_NOREPLY, client.ConnectToServer("127.0.0.1", m_server.Port(), 0));
    ASSERT_TRUE(m_server.WaitForClients(1));
    EXPECT_EQ(3, m_server.Client(0)->m_nHandshakeCalls.load());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(INFINITE, RpcReplyTimeOut.load());
}

TEST_F(ZTClientTest, TableStateSentRightAfterTheReplyIsApplied) {
    StartServer();
    // The server sends the current rows right behind the handshake reply.
    m_server.m_afterReply = {
        Concat(U32s({1, 1, kTableId}), PacketBytes([](CZTPacket& p) { p << 11; })),
        Concat(U32s({1, 2, kTableId}), PacketBytes([](CZTPacket& p) { p << 22; })),
    };
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    Connect(client, 0);
    // Both rows arrive right after the reply and are applied under the id just given, 2.
    ASSERT_TRUE(table.WaitForApplied(2));
    EXPECT_EQ(11, table.Value(1));
    EXPECT_EQ(22, table.Value(2));
    EXPECT_EQ(2u, table.m_dwLastMachineId);
}

TEST_F(ZTClientTest, SentMessagesHaveTheirBytes) {
    StartServer();
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    CZTPacket body(CZTPacket::store);
    unsigned char two[2] = {0xAB, 0xCD};
    body.Write(two, 2);
    CZTPacket empty(CZTPacket::store);
    // To machine 1, only the kind is sent. To another machine, it goes as kind 3 with target 5,
    // kind 7, a 4-byte length 2 and the body. A forward with no body or an empty one is refused.
    EXPECT_TRUE(client.SendMessageA(1, 7, nullptr, 1));
    EXPECT_TRUE(client.SendMessageA(5, 7, &body, 1));
    EXPECT_FALSE(client.SendMessageA(5, 7, nullptr, 1));  // a forward needs a body
    EXPECT_FALSE(client.SendMessageA(5, 7, &empty, 1));
    // Flags 2 uses the datagram channel: kind 8, then the body with no length.
    EXPECT_TRUE(client.SendMessageA(1, 8, &body, 2));
    int v = 6;
    // Third argument 0 sends a row set on the stream: kind 1, key 3, id 9, value 6.
    table.SetAt(3, &v, 0, 0);
    // Reply sends only the body's two bytes on the stream.
    EXPECT_TRUE(client.Reply(0, 0, body));

    // Five messages: four on the stream and one datagram.
    ASSERT_TRUE(peer->WaitForMessages(5));
    auto messages = peer->Messages();
    // The datagram may overtake the stream; order the check by channel.
    std::vector<Bytes> stream;
    Bytes datagram;
    for (const auto& m : messages) {
        if (m.flags == 1) {
            stream.push_back(m.data);
        } else {
            datagram = m.data;
        }
    }
    const std::vector<Bytes> expected = {
        {0x07, 0, 0, 0},
        {0x03, 0, 0, 0, 0x05, 0, 0, 0, 0x07, 0, 0, 0, 0x02, 0, 0, 0, 0xAB, 0xCD},
        {0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x09, 0, 0, 0, 0x06, 0, 0, 0},
        {0xAB, 0xCD},
    };
    EXPECT_EQ(expected, stream);
    EXPECT_EQ((Bytes{0x08, 0, 0, 0, 0xAB, 0xCD}), datagram);
}

TEST_F(ZTClientTest, ServerCallsAreServedOnTheDispatchThread) {
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    // 40 is the call's serial. m_dwLatency is then checked to be 123.
    SendFrame(peer, U32s({200003, 40, 123}));                                   // SetLatency
    SendFrame(peer, PacketBytes([](CZTPacket& p) { p << 200001ul << 41ul << 5; }));  // DummyFunc
    ASSERT_TRUE(peer->WaitForMessages(2));
    EXPECT_EQ(123u, client.m_dwLatency.load());
    bool bSign = false;
    bool bDummyReply = false;
    for (const auto& m : peer->Messages()) {
        CZTPacket p(CZTPacket::load);
        p.Assign(m.data.data(), static_cast<int>(m.data.size()));
        unsigned long dwMethod = 0;
        p >> dwMethod;
        // A 100003 message must have come on flags 2. A 200002 message must be on flags 1, carry
        // serial 41 and result 0.
        if (dwMethod == 100003) {
            bSign = m.flags == 2;
        } else if (dwMethod == 200002) {
            unsigned long dwSerial = 0;
            int result = -1;
            p >> dwSerial >> result;
            bDummyReply = m.flags == 1 && dwSerial == 41 && result == 0;
        }
    }
    EXPECT_TRUE(bSign);
    EXPECT_TRUE(bDummyReply);
    // Server calls are served inside the client and never reach the host handler.
    EXPECT_TRUE(client.HostMessages().empty());
}

TEST_F(ZTClientTest, BadMessagesDoNotStopDispatch) {
    StartServer();
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    SendFrame(peer, U32s({1, 1, kTableId}));  // a row without its value
    SendFrame(peer, U32s({66}));             // a host handler that reads past the end
    SendFrame(peer, Bytes{});                // an empty frame
    SendFrame(peer, U32s({50, 7}));
    SendFrame(peer, U32s({51, 8}), 2);
    // Only the two well-formed host messages arrive, both under id 2, each with the flags it was
    // sent with.
    ASSERT_TRUE(client.WaitForHost(2));
    auto host = client.HostMessages();
    ASSERT_EQ(2u, host.size());
    std::map<unsigned long, unsigned long> flagsByKind;
    for (const auto& h : host) {
        flagsByKind[h.dwKind] = h.dwFlags;
        EXPECT_EQ(2u, h.dwMachineId);
    }
    EXPECT_EQ((std::map<unsigned long, unsigned long>{{50, 1}, {51, 2}}), flagsByKind);
    // The row without its value was not applied, and the connection stays up through all five
    // frames.
    EXPECT_EQ(0, table.GetCount());
    EXPECT_TRUE(client.IsConnected());
    std::lock_guard<std::mutex> lock(g_warningMutex);
    // Exactly two warnings were raised over the five frames.
    EXPECT_EQ(2u, g_warnings.size());
}

TEST_F(ZTClientTest, ReplyForASerialNobodyDrewDoesNotHoldBackWhatFollows) {
    // Were the stray reply held for a caller, it would hold the stream's receive thread
    // longer than every bounded wait below.
    struct HandOverGuard {
        // The hand-over wait is ten minutes while this test runs. The guard puts the usual value
        // back when the test ends, early returns included.
        HandOverGuard() { RpcSetReplyHandOverTimeOut(10 * 60 * 1000); }
        ~HandOverGuard() { RpcSetReplyHandOverTimeOut(kRpcReplyHandOverMs); }
    } guard;
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    // A frame for a serial no call drew, followed by a host message that must arrive within
    // kPeerWait.
    SendFrame(peer, U32s({100002, 0xFFFFFF00u, 5}));
    SendFrame(peer, U32s({50, 7}));
    ASSERT_TRUE(client.WaitForHost(1));
    EXPECT_EQ(50u, client.HostMessages().at(0).dwKind);
}

TEST_F(ZTClientTest, ReceiveFilteredWhileDispatchGoesOn) {
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    // -2 means the waiter has not returned yet.
    std::atomic<int> index{-2};
    unsigned long dwValue = 0;
    BoundedThread waiter([&] {
        unsigned long kinds[2] = {60, 61};
        CZTPacket out(CZTPacket::load);
        // Waits up to 10 s for kind 60 or 61 from any machine (0). Index 1 is kind 61.
        index = client.ReceiveFiltered(out, 0, 2, kinds, 10000);
        out >> dwValue;
    });
    // The waiter registers before the message can match it only if it runs first; send
    // until it has its copy.
    for (int i = 0; i < 100 && index == -2; ++i) {
        // Each frame also reaches the host handler, so WaitForHost(i + 1) paces the loop to one
        // frame per pass.
        SendFrame(peer, U32s({61, 99}));
        ASSERT_TRUE(client.WaitForHost(static_cast<size_t>(i + 1)));
        if (waiter.JoinFor(std::chrono::milliseconds(50))) {
            break;
        }
    }
    ASSERT_TRUE(waiter.JoinFor(std::chrono::seconds(10)));
    EXPECT_EQ(1, index.load());
    EXPECT_EQ(99u, dwValue);
}

TEST_F(ZTClientTest, BlockedCallEndsWhenTheServerGoesAway) {
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);
    // Handshake calls made from now on get no answer, so the call below blocks.
    m_server.m_eHandshake = CGameServerPeer::kSilent;

    std::atomic<long> result{1};
    BoundedThread caller([&] {
        // The new thread sets up its own RPC state because it makes a call.
        RpcThreadInit();
        unsigned long dwId = 0;
        result = client.MutualInitialize(0, 1, ZTVERSIONINFO(), 1, dwId, true);
        RpcThreadUninit();
    });
    // Close the server's side once the call has reached it.
    for (int i = 0; i < 1000 && peer->m_nHandshakeCalls.load() < 2; ++i) {
        ASSERT_FALSE(caller.JoinFor(std::chrono::milliseconds(10)));
    }
    ASSERT_EQ(2, peer->m_nHandshakeCalls.load());
    peer->Close();
    ASSERT_TRUE(caller.JoinFor(std::chrono::seconds(5)));
    // Closing the peer ends the blocked call with -2. A later Disconnect still stops the stream
    // thread.
    EXPECT_EQ(-2, result.load());
    client.Disconnect(true);
    EXPECT_FALSE(client.m_thrRecvStream.GetWorking());
}

TEST_F(ZTClientTest, DisconnectRequestIsCarriedOutPerFrame) {
    StartServer();
    CTestClient client;
    CIntTable table;
    table.Init(&client, kTableId);
    Connect(client, 0);
    client.ProcessPerFrame();
    EXPECT_TRUE(client.IsConnected());
    // The request is only a flag. The next ProcessPerFrame disconnects, clears the flag, and still
    // drives the table and counts the frame.
    client.m_bDisconnectRequest = true;
    client.ProcessPerFrame();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.m_bDisconnectRequest.load());
    EXPECT_EQ(2, table.m_nFrames);
    EXPECT_EQ(2, client.m_nFrameCount);
}

TEST_F(ZTClientTest, CancelRequestDropsQueuedCallsOnly) {
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);

    // Every send of the queue's thread waits first, so the calls queued behind the first
    // one are still queued when the cancel comes.
    CKXSocket::forceLatency = 1000;
    auto Queue = [&](unsigned long dwMethod) {
        CZTPacket call(CZTPacket::store);
        call << dwMethod << 0ul;
        if (dwMethod == 100001) {
            call << ZTVERSIONINFO() << 1ul;
        }
        return client.Request(0, 1, call, 1, true);
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Queue(100003));
    }
    ASSERT_TRUE(Queue(100001));
    // The set built from 0, 0 and 100003. The 100001 call queued after the three 100003 calls is
    // expected to go out.
    CRpcCancelRequestSet set(0, 0, 100003);
    int nCancelled = client.CancelRequest(set, 0);
    ASSERT_TRUE(client.SendMessageA(1, 50, nullptr, 1));  // the last one on the stream
    // What was not cancelled goes out in order, the host message last.
    const size_t nExpected = static_cast<size_t>(3 - nCancelled) + 1;
    bool bArrived = peer->WaitForMessages(nExpected);
    // Reset before asserting, so a failed wait does not leave the forced latency on for later
    // tests.
    CKXSocket::forceLatency = 0;
    ASSERT_TRUE(bArrived);
    auto messages = peer->Messages();
    ASSERT_EQ(nExpected, messages.size());
    EXPECT_EQ(U32s({50}), messages.back().data);
    // At least two of the three must still be queued at the cancel. The first may already be in
    // its send.
    EXPECT_GE(nCancelled, 2);
    EXPECT_EQ(2, peer->m_nHandshakeCalls.load());  // the other method was not touched
    // CancelRequest leaves no cancel set behind in this thread's block.
    EXPECT_EQ(nullptr, KXGetThreadBlock().m_pCancelSet);
}

TEST_F(ZTClientTest, FailedQueuedSendReachesOnSendError) {
    StartServer();
    CTestClient client;
    CGameServerClient* peer = Connect(client, 0);
    ASSERT_NE(nullptr, peer);
    peer->Close();
    // The first sends after the peer left may still be taken by the system; the failure
    // comes once the reset has arrived.
    std::vector<unsigned long> errors;
    for (int i = 0; i < 200 && errors.empty(); ++i) {
        client.SendMessageA(1, 50, nullptr, 1);
        errors = client.WaitForSendError(20);
    }
    ASSERT_FALSE(errors.empty());
    // The error reported is one IsSocketDestroyedError accepts.
    EXPECT_TRUE(IsSocketDestroyedError(errors[0]));
}

TEST_F(ZTClientTest, ConnectCyclesLeaveNoThreadsOrDescriptors) {
    StartServer();
    CTestClient client;
    // One cycle first, so that what lives for the process (timer threads and the like) is
    // already there when the baseline is taken.
    Connect(client, 0);
    client.Disconnect(true);
    // Both counts are taken after one full cycle. Each later cycle must bring them back to these
    // values.
    const int nThreads = KXGetNoofThreads();
    const int nDescriptors = CountOpenDescriptors();
    for (size_t i = 1; i <= 4; ++i) {
        CGameServerClient* peer = Connect(client, i);
        ASSERT_NE(nullptr, peer);
        SendFrame(peer, U32s({50, i}));
        ASSERT_TRUE(client.WaitForHost(i));
        client.Disconnect(true);
        peer->Close();
    }
    EXPECT_EQ(nThreads, KXGetNoofThreads());
    // The server's own sockets for the closed clients are closed too.
    EXPECT_EQ(nDescriptors, CountOpenDescriptors());
}

// ---------------------------------------------------------------------------------------
// Against the reference server

class ZTClientServerTest : public ZTClientTest {
protected:
    // Starts the reference server with options (port 0, quiet).
    void StartReference(KXServerOptions options = KXServerOptions()) {
        // Quiet is forced on whatever options the test passes.
        options.bQuiet = true;
        m_pReference = std::make_unique<CKXServer>(options);
        ASSERT_TRUE(m_pReference->Start());
    }
    CONNRESULT Join(CTestClient& client, CIntTable& table) {
        table.Init(&client, kTableId);
        // Init comes first, so the table is registered when the server's rows arrive right after
        // the handshake.
        return client.ConnectToServer("127.0.0.1", m_pReference->GetPort(), 0);
    }
    std::unique_ptr<CKXServer> m_pReference;
};

TEST_F(ZTClientServerTest, TwoClientsReplicateATableThroughTheServer) {
    StartReference();
    CTestClient a;
    CTestClient b;
    CIntTable tableA;
    CIntTable tableB;
    ASSERT_EQ(CONN_OK, Join(a, tableA));
    ASSERT_EQ(CONN_OK, Join(b, tableB));
    EXPECT_EQ(2u, a.GetThisMachineId());
    EXPECT_EQ(3u, b.GetThisMachineId());
    // Waits until the server has both clients joined before a changes anything, so b receives
    // every change.
    ASSERT_TRUE(m_pReference->WaitForJoined(2, 5000));

    int v = 10;
    tableA.SetAt(1, &v, 0, 0);
    v = 20;
    tableA.SetAt(2, &v, 0, 0);
    v = 11;
    tableA.SetAt(1, &v, 0, 0);  // an update
    // Three changes reach b. The third replaces key 1's value.
    ASSERT_TRUE(tableB.WaitForApplied(3));
    EXPECT_EQ(11, tableB.Value(1));
    EXPECT_EQ(20, tableB.Value(2));
    EXPECT_EQ(3u, tableB.m_dwLastMachineId);  // dispatched under b's own machine id
    tableA.RemoveAt(2, 0, 0);
    ASSERT_TRUE(tableB.WaitForApplied(4));
    EXPECT_EQ(1, tableB.GetCount());

    // A late joiner gets the whole state right after its handshake.
    CTestClient c;
    CIntTable tableC;
    ASSERT_EQ(CONN_OK, Join(c, tableC));
    // Only one row remains, so one applied message is the whole state c receives.
    ASSERT_TRUE(tableC.WaitForApplied(1));
    EXPECT_EQ(11, tableC.Value(1));
    EXPECT_EQ(1, tableC.GetCount());

    // Switching a's mode empties its tables.
    a.Disconnect(true);
    ASSERT_TRUE(a.SetMultiMode());
    // Changing mode while disconnected empties a's table.
    EXPECT_EQ(0, tableA.GetCount());
}

TEST_F(ZTClientServerTest, ForwardedAndServerMessages) {
    KXServerOptions options;
    options.bEcho = true;
    options.dwLatencyIntervalMs = 50;
    StartReference(options);
    CTestClient a;
    CTestClient b;
    CIntTable tableA;
    CIntTable tableB;
    ASSERT_EQ(CONN_OK, Join(a, tableA));
    ASSERT_EQ(CONN_OK, Join(b, tableB));

    CZTPacket body(CZTPacket::store);
    body << 1234;
    ASSERT_TRUE(a.SendMessageA(b.GetThisMachineId(), 70, &body, 1));
    ASSERT_TRUE(b.WaitForHost(1));
    auto forwarded = b.HostMessages()[0];
    // A forwarded message arrives as kind 3, the same kind the client uses to send to another
    // machine.
    EXPECT_EQ(3u, forwarded.dwKind);
    // The delivered form: sender id, kind, body as packet in packet.
    EXPECT_EQ(Concat(U32s({2, 70}), PacketBytes([&](CZTPacket& p) { p << body; })),
              forwarded.rest);

    // Echoed host messages come back on the channel they went on.
    ASSERT_TRUE(a.SendMessageA(1, 71, &body, 2));
    ASSERT_TRUE(a.WaitForHost(1));
    EXPECT_EQ(71u, a.HostMessages()[0].dwKind);
    EXPECT_EQ(2u, a.HostMessages()[0].dwFlags);

    // The server's calls: DummyFunc answered, SetLatency answered with LatencySign.
    int result = -1;
    // The server's DummyFunc call to a returns 0 within 5000 ms and gives result 0.
    EXPECT_EQ(0, m_pReference->CallDummyFunc(a.GetThisMachineId(), 5, result, 5000));
    EXPECT_EQ(0, result);
    // With latency calls every 50 ms, two samples from a within 5000 ms show those calls are
    // answered.
    EXPECT_TRUE(m_pReference->WaitForLatencySamples(a.GetThisMachineId(), 2, 5000));
}

TEST_F(ZTClientServerTest, ServerRefusesAWrongVersion) {
    KXServerOptions options;
    options.bCheckVersion = true;
    options.version = ZTVERSIONINFO(1, 0, 7);
    StartReference(options);
    CTestClient client;
    CIntTable table;
    client.m_versionInfo = ZTVERSIONINFO(1, 0, 8);
    // A client whose third version part is 8 is refused by a server set to 7. The same object
    // connects once its version matches.
    EXPECT_EQ(CONN_REFUSED, Join(client, table));
    EXPECT_FALSE(client.IsConnected());
    client.m_versionInfo = ZTVERSIONINFO(1, 0, 7);
    EXPECT_EQ(CONN_OK, client.ConnectToServer("127.0.0.1", m_pReference->GetPort(), 0));
}

}  // namespace
