/*
 * Tests CKXServerCore without sockets: each peer is a CFakeLink that records the bytes and flags
 * the core sends to it, and input goes in through OnMessage with a clock value chosen by the test.
 * The fixture builds a core whose log lines are collected under a mutex, delivers byte vectors as
 * messages, and joins a peer with a MutualInitialize whose answer it discards. Messages are
 * spelled with Cat and U32 as little-endian words. Packet type checking is a global switch, set
 * off before and after every test so a test that turns it on leaves the others unaffected.
 */
#include "tools/kxserver/server_core.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wire_bytes.h"

namespace {

// One message as a link received it: a copy of its bytes and the flags the core sent it with,
// which the tests compare with the flags the message arrived on.
struct Sent {
    Bytes bytes;
    DWORD flags;
};

// Records what the core sends to one peer; can refuse to send.
class CFakeLink : public IKXServerLink {
public:
    // With m_bFail set, nothing is recorded and false is returned, so a test can see how the core
    // treats a send that fails.
    bool SendMessage(const unsigned char* data, int size, DWORD flags) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bFail) {
            return false;
        }
        m_sent.push_back({Bytes(data, data + size), flags});
        m_cv.notify_all();
        return true;
    }
    // Moving the vector out leaves m_sent empty, so each call returns only what came since the
    // previous Take or WaitAndTake.
    std::vector<Sent> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_sent);
    }
    // Waits (bounded) until something was sent and takes it.
    std::vector<Sent> WaitAndTake() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The result of wait_for is ignored: after 10 seconds whatever is there, possibly nothing,
        // is returned, and the caller's size assertion catches the empty case.
        m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !m_sent.empty(); });
        return std::move(m_sent);
    }
    void SetFail(bool bFail) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFail = bFail;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Sent> m_sent;
    bool m_bFail = false;
};

class ServerCoreTest : public testing::Test {
protected:
    void SetUp() override { CZTPacket::SetCheckType(false); }
    void TearDown() override { CZTPacket::SetCheckType(false); }

    void MakeCore(const KXServerOptions& options = KXServerOptions()) {
        m_core.reset(new CKXServerCore(options, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        }));
    }

    // now is the clock value the core uses to time latency probes; 0 suits every message that is
    // not a probe answer.
    void Deliver(DWORD id, const Bytes& bytes, DWORD flags = 1, DWORD now = 0) {
        m_core->OnMessage(id, bytes.data(), static_cast<int>(bytes.size()), flags, now);
    }

    // Connects a peer and joins it with MutualInitialize; drops what it was sent.
    DWORD Join(CFakeLink& link) {
        DWORD id = m_core->AddPeer(&link);
        // Serial 77, version bytes 1, 2, 3, 0 and checksum 13; the default options check neither
        // version nor checksum, so this join is accepted.
        Deliver(id, Cat({U32(100001), U32(77), {1, 2, 3, 0}, U32(13)}));
        // Discards the join reply and any stored rows sent after it, so later Take calls see only
        // what the test caused.
        link.Take();
        return id;
    }

    std::size_t LogSize() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log.size();
    }

    std::unique_ptr<CKXServerCore> m_core;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(ServerCoreTest, MachineIdsCountUpFromTwoAndAreNotReused) {
    MakeCore();
    CFakeLink a, b, c;
    // Ids start at 2 and a removed id is not handed out again: after 2 is removed the next is 4.
    // dwPeers counts connected peers whether joined or not, here b and c.
    EXPECT_EQ(m_core->AddPeer(&a), 2u);
    EXPECT_EQ(m_core->AddPeer(&b), 3u);
    m_core->RemovePeer(2);
    EXPECT_EQ(m_core->AddPeer(&c), 4u);
    EXPECT_EQ(m_core->GetStats().dwPeers, 2u);
}

TEST_F(ServerCoreTest, MutualInitializeIsAnsweredWithTheSerialAndTheMachineIdOrRefused) {
    // Version bytes 1, 2, 0x2C, 0x01 are what the cases treat as 1.2.300, since 0x012C is 300; the
    // two mismatched cases differ in build (301) and minor (3).
    const Bytes request = Cat({U32(100001), U32(0x01020304), {1, 2, 0x2C, 0x01}, U32(13)});
    struct Case {
        const char* name;
        bool bCheckVersion;
        ZTVERSIONINFO version;
        bool bCheckChecksum;
        DWORD dwChecksum;
        bool bAccept;
    } cases[] = {
        {"no checks", false, {}, false, 0, true},
        {"matching version and checksum", true, {1, 2, 300}, true, 13, true},
        {"other build", true, {1, 2, 301}, false, 0, false},
        {"other minor", true, {1, 3, 300}, false, 0, false},
        {"other checksum", false, {}, true, 14, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXServerOptions options;
        options.bCheckVersion = c.bCheckVersion;
        options.version = c.version;
        options.bCheckChecksum = c.bCheckChecksum;
        options.dwChecksum = c.dwChecksum;
        // A fresh core per case, so the first peer is always id 2 and the counters start at 0.
        MakeCore(options);
        CFakeLink link;
        DWORD id = m_core->AddPeer(&link);
        Deliver(id, request);
        std::vector<Sent> sent = link.Take();
        ASSERT_EQ(sent.size(), 1u);
        // The reply is kind 100002, the request's serial, then the machine id, or 0 when refused;
        // for "no checks" that is 100002, 0x01020304, 2.
        EXPECT_EQ(sent[0].bytes, Cat({U32(100002), U32(0x01020304), U32(c.bAccept ? id : 0)}));
        EXPECT_EQ(sent[0].flags, 1u);
        EXPECT_EQ(m_core->GetStats().dwJoined, c.bAccept ? 1u : 0u);
        EXPECT_EQ(m_core->GetStats().dwRefused, c.bAccept ? 0u : 1u);
        // Only a joined client takes part: a refused one's table message goes nowhere.
        Deliver(id, Cat({U32(1), U32(5), U32(9), {0xAB}}));
        Bytes row;
        EXPECT_EQ(m_core->GetRow(9, 5, row), c.bAccept);
    }
}

TEST_F(ServerCoreTest, TypeCheckedMutualInitializeGetsATypeCheckedReply) {
    CZTPacket::SetCheckType(true);
    MakeCore();
    CFakeLink link;
    DWORD id = m_core->AddPeer(&link);
    // With checking on, each typed value is preceded by 0xFF: two one-byte version parts, then a
    // two-byte build.
    Deliver(id, {0xFF, 0xA1, 0x86, 0x01, 0x00, 0xFF, 0x07, 0, 0, 0,  // 100001, serial 7
                 0xFF, 1,    0xFF, 2,    0xFF, 3,    0,              // version 1.2.3
                 0xFF, 13,   0,    0,    0});                        // checksum 13
    std::vector<Sent> sent = link.Take();
    ASSERT_EQ(sent.size(), 1u);
    // Casting the id to one byte suffices because the first id is 2, which fits in the low byte.
    EXPECT_EQ(sent[0].bytes, (Bytes{0xFF, 0xA2, 0x86, 0x01, 0x00, 0xFF, 0x07, 0, 0, 0, 0xFF,
                                    static_cast<unsigned char>(id), 0, 0, 0}));
}

TEST_F(ServerCoreTest, TableMessagesAreStoredAndSentToEveryOtherJoinedClient) {
    MakeCore();
    CFakeLink a, b, pending;
    DWORD idA = Join(a);
    DWORD idB = Join(b);
    m_core->AddPeer(&pending);  // connected, not joined: gets nothing
    (void)idB;

    const Bytes set = Cat({U32(1), U32(5), U32(9), {'a', 'b'}});
    // Arrives with flags 2; the copy to b must keep those flags.
    Deliver(idA, set, 2);
    std::vector<Sent> toB = b.Take();
    ASSERT_EQ(toB.size(), 1u);
    EXPECT_EQ(toB[0].bytes, set);
    EXPECT_EQ(toB[0].flags, 2u);  // the channel it came on
    EXPECT_TRUE(a.Take().empty());
    EXPECT_TRUE(pending.Take().empty());
    Bytes row;
    ASSERT_TRUE(m_core->GetRow(9, 5, row));
    EXPECT_EQ(row, (Bytes{'a', 'b'}));

    // An update replaces the row; a removal deletes it and is passed on as well, also
    // for a row that is not there (the client sends those too).
    Deliver(idA, Cat({U32(1), U32(5), U32(9), {'c'}}));
    ASSERT_TRUE(m_core->GetRow(9, 5, row));
    EXPECT_EQ(row, (Bytes{'c'}));
    Deliver(idA, Cat({U32(2), U32(5), U32(9)}));
    Deliver(idA, Cat({U32(2), U32(6), U32(9)}));
    EXPECT_FALSE(m_core->GetRow(9, 5, row));
    // b gets the update and both removals, the one for a missing row included; dwTableMessages is
    // 4 because the first set counts too.
    EXPECT_EQ(b.Take().size(), 3u);
    EXPECT_EQ(m_core->GetStats().nRows, 0u);
    EXPECT_EQ(m_core->GetStats().dwTableMessages, 4u);
}

TEST_F(ServerCoreTest, ALateJoinerGetsEveryStoredRowRightAfterItsReply) {
    MakeCore();
    CFakeLink a, late;
    DWORD idA = Join(a);
    Deliver(idA, Cat({U32(1), U32(7), U32(20), {'x'}}));
    Deliver(idA, Cat({U32(1), U32(5), U32(9), {'a', 'b'}}));
    Deliver(idA, Cat({U32(1), U32(6), U32(9)}));  // a row with no bytes
    Deliver(idA, Cat({U32(1), U32(8), U32(9), {'z'}}));
    Deliver(idA, Cat({U32(2), U32(8), U32(9)}));

    // The expected rows come ordered by table id, then row id, not in arrival order; row 8 was
    // removed before the join and is not sent, while the empty row 6 is.
    DWORD idLate = m_core->AddPeer(&late);
    Deliver(idLate, Cat({U32(100001), U32(3), {0, 0, 0, 0}, U32(1)}));
    std::vector<Sent> sent = late.Take();
    std::vector<Bytes> expected = {
        Cat({U32(100002), U32(3), U32(idLate)}),
        Cat({U32(1), U32(5), U32(9), {'a', 'b'}}),
        Cat({U32(1), U32(6), U32(9)}),
        Cat({U32(1), U32(7), U32(20), {'x'}}),
    };
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, expected[i]) << "message " << i;
        EXPECT_EQ(sent[i].flags, 1u);
    }
    // A repeated request is answered again, without a second copy of the rows.
    Deliver(idLate, Cat({U32(100001), U32(4), {0, 0, 0, 0}, U32(1)}));
    // Only the reply comes back: the stored rows go out just once per peer.
    EXPECT_EQ(late.Take().size(), 1u);
}

TEST_F(ServerCoreTest, AForwardedMessageReachesItsDestinationWithTheSendersId) {
    MakeCore();
    CFakeLink a, b;
    DWORD idA = Join(a);
    DWORD idB = Join(b);
    // Kind 3, destination idB, host kind 7, body size 2, body; b receives the same message with
    // the destination word replaced by the sender's id.
    Deliver(idA, Cat({U32(3), U32(idB), U32(7), U32(2), {'h', 'i'}}), 2);
    std::vector<Sent> sent = b.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Cat({U32(3), U32(idA), U32(7), U32(2), {'h', 'i'}}));
    EXPECT_EQ(sent[0].flags, 2u);
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ(m_core->GetStats().dwForwarded, 1u);
}

TEST_F(ServerCoreTest, HostMessagesAreCountedAndEchoedWhenAsked) {
    for (bool bEcho : {false, true}) {
        SCOPED_TRACE(bEcho ? "echo" : "no echo");
        KXServerOptions options;
        options.bEcho = bEcho;
        MakeCore(options);
        CFakeLink a;
        DWORD id = Join(a);
        const Bytes message = Cat({U32(7), {1, 2, 3}});
        Deliver(id, message, 2);
        // Kind 7 counts as a host message with or without bytes after it, so hostKinds[7] reaches
        // 2.
        Deliver(id, U32(7), 1);
        Deliver(id, U32(100004), 1);  // above the method ids: the host's own kind
        KXServerStats stats = m_core->GetStats();
        EXPECT_EQ(stats.dwHostMessages, 3u);
        EXPECT_EQ(stats.hostKinds[7], 2u);
        EXPECT_EQ(stats.hostKinds[100004], 1u);
        std::vector<Sent> sent = a.Take();
        if (bEcho) {
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(sent[0].bytes, message);
            EXPECT_EQ(sent[0].flags, 2u);
            // Echoes return to the sender with the flags the message came on.
            EXPECT_EQ(stats.dwEchoed, 3u);
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }
}

TEST_F(ServerCoreTest, LatencyProbesCarryTheLastRoundTripAndCountLostOnes) {
    MakeCore();
    CFakeLink a, pending;
    DWORD id = Join(a);
    m_core->AddPeer(&pending);
    // The probe goes only to the joined peer: kind 200003, a word in the middle, and the last
    // round trip, 0 so far.
    m_core->Tick(0xFFFFFF00u);  // the clock wraps before the answer comes
    std::vector<Sent> sent = a.Take();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].bytes.size(), 12u);
    EXPECT_EQ(Bytes(sent[0].bytes.begin(), sent[0].bytes.begin() + 4), U32(200003));
    EXPECT_EQ(Bytes(sent[0].bytes.begin() + 8, sent[0].bytes.end()), U32(0));
    EXPECT_TRUE(pending.Take().empty());

    // The clock wrapped: 0x1C minus 0xFFFFFF00 in unsigned arithmetic is 0x11C, so the sample is
    // 284 ms.
    Deliver(id, Cat({U32(100003), U32(42)}), 2, 0x0000001Cu);  // 0x11C ms later
    Deliver(id, Cat({U32(100003), U32(43)}), 2, 0x00000500u);  // no probe out: ignored
    // The next probe carries the 0x11C just measured in its last word.
    m_core->Tick(1000);
    sent = a.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Bytes(sent[0].bytes.begin() + 8, sent[0].bytes.end()), U32(0x11C));
    // A new probe while the one sent at 1000 is still unanswered makes that one count as lost:
    // three sent, one lost, one sample.
    m_core->Tick(2000);  // the probe of 1000 went unanswered

    std::vector<KXServerPeerStats> peers = m_core->GetPeers();
    ASSERT_EQ(peers.size(), 2u);
    // peers[0] is a, the peer added first.
    const KXServerPeerStats& s = peers[0];
    EXPECT_EQ(s.dwMachineId, id);
    EXPECT_EQ(s.dwProbesSent, 3u);
    EXPECT_EQ(s.dwProbesLost, 1u);
    EXPECT_EQ(s.dwSamples, 1u);
    EXPECT_EQ(s.dwLastLatency, 0x11Cu);
    EXPECT_EQ(s.dwMinLatency, 0x11Cu);
    EXPECT_EQ(s.dwMaxLatency, 0x11Cu);
}

TEST_F(ServerCoreTest, DummyFuncWaitsForTheReplyWithItsSerial) {
    MakeCore();
    CFakeLink a;
    DWORD id = Join(a);
    long code = 1;
    int result = 0;
    // The call blocks on its own thread until a reply with its serial arrives, so the test can
    // answer it.
    std::thread caller([&] { code = m_core->CallDummyFunc(id, 41, result, 10000); });
    std::vector<Sent> sent = a.WaitAndTake();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes& request = sent[0].bytes;
    ASSERT_EQ(request.size(), 12u);
    EXPECT_EQ(Bytes(request.begin(), request.begin() + 4), U32(200001));
    EXPECT_EQ(Bytes(request.begin() + 8, request.end()), U32(41));
    // The serial is the request's second word; the matching reply must repeat it.
    Bytes serial(request.begin() + 4, request.begin() + 8);
    // A reply with another serial is not taken for this call.
    Deliver(id, Cat({U32(200002), U32(0xDEAD), U32(5)}));
    Deliver(id, Cat({U32(200002), serial, U32(0)}));
    caller.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m_core->GetStats().dwDropped, 1u);
}

TEST_F(ServerCoreTest, DummyFuncFailures) {
    MakeCore();
    CFakeLink a, notJoined;
    DWORD id = Join(a);
    DWORD idNotJoined = m_core->AddPeer(&notJoined);
    int result = 99;
    // An id that is not joined, an unknown id and a failed send all give -3.
    EXPECT_EQ(m_core->CallDummyFunc(idNotJoined, 1, result, 1000), -3);
    EXPECT_EQ(m_core->CallDummyFunc(1234, 1, result, 1000), -3);
    a.SetFail(true);
    EXPECT_EQ(m_core->CallDummyFunc(id, 1, result, 1000), -3);
    a.SetFail(false);
    // With no time to wait and no answer the result is -1 and result keeps its 99.
    EXPECT_EQ(m_core->CallDummyFunc(id, 1, result, 0), -1);  // nobody answers
    EXPECT_EQ(result, 99);
    a.Take();

    long code = 1;
    std::thread caller([&] { code = m_core->CallDummyFunc(id, 1, result, 10000); });
    a.WaitAndTake();
    // Removing the peer while the call waits ends it with -2.
    m_core->RemovePeer(id);
    caller.join();
    EXPECT_EQ(code, -2);
}

// Everything here is dropped with a log line and leaves the tables and other clients
// alone.
TEST_F(ServerCoreTest, BadInputIsDroppedAndLogged) {
    KXServerOptions options;
    // Only table 9 is allowed and at most one row is kept, so the row stored below fills the
    // limit.
    options.tableIds = {9};
    options.nMaxRows = 1;
    MakeCore(options);
    CFakeLink a, b, pending;
    DWORD idA = Join(a);
    DWORD idB = Join(b);
    DWORD idPending = m_core->AddPeer(&pending);
    Deliver(idA, Cat({U32(1), U32(5), U32(9), {'r'}}));  // the one row allowed
    b.Take();

    struct Case {
        const char* name;
        DWORD from;
        Bytes bytes;
    } cases[] = {
        {"empty", idA, {}},
        {"short kind", idA, {1, 0}},
        {"table message without table id", idA, Cat({U32(1), U32(6), {9, 0}})},
        {"table id not allowed", idA, Cat({U32(1), U32(6), U32(10), {'r'}})},
        {"new row over the limit", idA, Cat({U32(1), U32(6), U32(9), {'r'}})},
        {"forward body shorter than its size", idA,
         Cat({U32(3), U32(idB), U32(7), U32(3), {1, 2}})},
        {"forward with empty body", idA, Cat({U32(3), U32(idB), U32(7), U32(0)})},
        {"forward with negative size", idA, Cat({U32(3), U32(idB), U32(7), U32(0xFFFFFFFF)})},
        {"forward to unknown machine", idA, Cat({U32(3), U32(99), U32(7), U32(1), {1}})},
        {"forward to a client not joined", idA, Cat({U32(3), U32(idPending), U32(7), U32(1), {1}})},
        {"truncated MutualInitialize", idPending, Cat({U32(100001), U32(1), {1, 2}})},
        {"host message before joining", idPending, U32(7)},
        {"reply kind from a client", idA, Cat({U32(100002), U32(1), U32(2)})},
        {"server call kind from a client", idA, Cat({U32(200003), U32(1), U32(2)})},
        {"kind 0", idA, Cat({U32(0), U32(1), U32(2)})},
        {"truncated DummyFunc reply", idA, Cat({U32(200002), U32(1)})},
    };
    // Each case must add exactly one drop and one log line and send nothing to any peer.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DWORD dropped = m_core->GetStats().dwDropped;
        std::size_t logged = LogSize();
        Deliver(c.from, c.bytes);
        EXPECT_EQ(m_core->GetStats().dwDropped, dropped + 1);
        EXPECT_EQ(LogSize(), logged + 1);
        EXPECT_TRUE(a.Take().empty());
        EXPECT_TRUE(b.Take().empty());
        EXPECT_TRUE(pending.Take().empty());
    }
    EXPECT_EQ(m_core->GetStats().nRows, 1u);
    Bytes row;
    EXPECT_TRUE(m_core->GetRow(9, 5, row));
    EXPECT_EQ(row, (Bytes{'r'}));
}

TEST_F(ServerCoreTest, EveryTruncatedForwardIsDropped) {
    MakeCore();
    CFakeLink a, b;
    DWORD idA = Join(a);
    DWORD idB = Join(b);
    // Twenty bytes; every prefix from 0 to 19 bytes must be dropped, so dwDropped ends at 20, and
    // only the full message reaches b.
    const Bytes full = Cat({U32(3), U32(idB), U32(7), U32(3), {1, 2, 3}});
    for (std::size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        Deliver(idA, Bytes(full.begin(), full.begin() + n));
        EXPECT_TRUE(b.Take().empty());
    }
    EXPECT_EQ(m_core->GetStats().dwDropped, full.size());
    Deliver(idA, full);
    EXPECT_EQ(b.Take().size(), 1u);
}

TEST_F(ServerCoreTest, AWrongTypeMarkerIsDropped) {
    CZTPacket::SetCheckType(true);
    MakeCore();
    CFakeLink a;
    DWORD id = m_core->AddPeer(&a);
    // A request written without markers, to a server that expects them.
    Deliver(id, Cat({U32(100001), U32(7), {1, 2, 3, 0}, U32(13)}));
    EXPECT_TRUE(a.Take().empty());
    EXPECT_EQ(m_core->GetStats().dwDropped, 1u);
}

TEST_F(ServerCoreTest, StatsLineSumsUp) {
    MakeCore();
    CFakeLink a;
    DWORD id = Join(a);
    Deliver(id, Cat({U32(1), U32(5), U32(9)}));
    // The probe sent at 100 is answered at 130, giving 30 ms; the three messages counted are the
    // join, the table message and this answer.
    m_core->Tick(100);
    Deliver(id, Cat({U32(100003), U32(1)}), 2, 130);
    EXPECT_EQ(m_core->GetStatsLine(),
              "clients 1 (joined 1, refused 0); messages 3: table 1, forwarded 0, host 0, "
              "echoed 0, dropped 0; rows 1; round trip ms avg 30 min 30 max 30 over 1 probes, "
              "0 lost");
}

}  // namespace
