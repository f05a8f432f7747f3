#include "tools/kxserver/kx_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kxc/socket/kx_socket.h"
#include "tests/support/wire_bytes.h"

namespace {

constexpr int kRecvTimeOutMs = 5000;
constexpr DWORD kWaitMs = 5000;

DWORD ReadU32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<DWORD>(b[at + 3]) << 24;
}

// A client made of the library's bare socket: it speaks the framing and the pairing
// handshake, and the test writes and reads every message byte by byte.
class CRawClient : public CKXSocket {
public:
    ~CRawClient() noexcept(false) override { Close(); }

    bool Open(unsigned int port) {
        return Connect("127.0.0.1", port, 0) && SetTimeOut(0, kRecvTimeOutMs);
    }
    bool Put(const Bytes& bytes, DWORD flags = 1) {
        return Send(bytes.data(), static_cast<int>(bytes.size()), flags);
    }
    // The next stream message; empty when none came in time or the stream ended.
    Bytes Get() {
        unsigned char buffer[kMaxMessage];
        int n = ReceiveMessage(SOCKTYPE_TCP, buffer, sizeof buffer);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
    }
    // Joins with MutualInitialize; returns the machine id answered (0 when refused or none).
    DWORD Join(DWORD dwChecksum = 1) {
        if (!Put(Cat({U32(100001), U32(5), {1, 0, 2, 0}, U32(dwChecksum)}))) {
            return 0;
        }
        Bytes reply = Get();
        if (reply.size() != 12 || ReadU32(reply, 0) != 100002 || ReadU32(reply, 4) != 5) {
            return 0;
        }
        return ReadU32(reply, 8);
    }
    // Writes raw bytes on the stream, past the framing of Send.
    bool PutRaw(const Bytes& bytes) {
        CKXSocketHandle::CUse tcp(m_hTcpSocket);
        return tcp &&
               kxsock::send(tcp.Get(), reinterpret_cast<const char*>(bytes.data()),
                            static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
    }
};

class KXServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CKXSocket::StartUp()); }
    static void TearDownTestSuite() { CKXSocket::CleanUp(); }

    void StartServer(KXServerOptions options) {
        options.bQuiet = true;
        m_server.reset(new CKXServer(options, [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log.push_back(line);
        }));
        ASSERT_TRUE(m_server->Start());
        ASSERT_NE(m_server->GetPort(), 0u);
    }

    std::unique_ptr<CRawClient> Client() {
        std::unique_ptr<CRawClient> client(new CRawClient);
        EXPECT_TRUE(client->Open(m_server->GetPort()));
        return client;
    }

    void TearDown() override {
        if (m_server) {
            m_server->Stop();
        }
    }

    std::unique_ptr<CKXServer> m_server;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

TEST_F(KXServerTest, ClientsAreAnsweredWithMachineIdsOrRefused) {
    KXServerOptions options;
    options.bCheckChecksum = true;
    options.dwChecksum = 13;
    options.dwLatencyIntervalMs = 0;
    StartServer(options);
    auto a = Client();
    auto b = Client();
    auto c = Client();
    // Ids go out as the handshakes finish, which need not be the order of the connects.
    DWORD idA = a->Join(13);
    EXPECT_EQ(b->Join(14), 0u);  // refused: another table checksum
    DWORD idC = c->Join(13);
    EXPECT_NE(idA, idC);
    for (DWORD id : {idA, idC}) {
        EXPECT_GE(id, 2u);
        EXPECT_LE(id, 4u);
    }
    KXServerStats stats = m_server->GetStats();
    EXPECT_EQ(stats.dwJoined, 2u);
    EXPECT_EQ(stats.dwRefused, 1u);
}

TEST_F(KXServerTest, TablesReplicateForwardsArriveAndLateJoinersCatchUp) {
    KXServerOptions options;
    options.dwLatencyIntervalMs = 0;
    StartServer(options);
    auto a = Client();
    auto b = Client();
    DWORD idA = a->Join();
    DWORD idB = b->Join();
    ASSERT_NE(idA, 0u);
    ASSERT_NE(idB, 0u);

    const Bytes set = Cat({U32(1), U32(5), U32(9), {'r', 'o', 'w'}});
    ASSERT_TRUE(a->Put(set));
    EXPECT_EQ(b->Get(), set);
    ASSERT_TRUE(a->Put(Cat({U32(3), U32(idB), U32(7), U32(2), {'h', 'i'}})));
    EXPECT_EQ(b->Get(), Cat({U32(3), U32(idA), U32(7), U32(2), {'h', 'i'}}));

    auto late = Client();
    DWORD idLate = late->Join();
    ASSERT_NE(idLate, 0u);
    EXPECT_EQ(late->Get(), set);
    // The late joiner takes part from now on.
    ASSERT_TRUE(late->Put(Cat({U32(2), U32(5), U32(9)})));
    EXPECT_EQ(a->Get(), Cat({U32(2), U32(5), U32(9)}));
    EXPECT_EQ(b->Get(), Cat({U32(2), U32(5), U32(9)}));
}

TEST_F(KXServerTest, LatencyProbesAreAnsweredOnTheDatagramChannel) {
    KXServerOptions options;
    options.dwLatencyIntervalMs = 20;
    StartServer(options);
    auto a = Client();
    DWORD id = a->Join();
    ASSERT_NE(id, 0u);
    Bytes probe = a->Get();
    ASSERT_EQ(probe.size(), 12u);
    EXPECT_EQ(ReadU32(probe, 0), 200003u);
    EXPECT_EQ(ReadU32(probe, 8), 0u);  // no round trip measured yet
    ASSERT_TRUE(a->Put(Cat({U32(100003), U32(1)}), 2));
    EXPECT_TRUE(m_server->WaitForLatencySamples(id, 1, kWaitMs));
}

TEST_F(KXServerTest, DummyFuncIsCalledAndItsReplyChecked) {
    KXServerOptions options;
    options.dwLatencyIntervalMs = 0;
    StartServer(options);
    auto a = Client();
    DWORD id = a->Join();
    ASSERT_NE(id, 0u);
    long code = 1;
    int result = 99;
    std::thread caller([&] { code = m_server->CallDummyFunc(id, 41, result, kWaitMs); });
    Bytes request = a->Get();
    ASSERT_EQ(request.size(), 12u);
    EXPECT_EQ(ReadU32(request, 0), 200001u);
    EXPECT_EQ(ReadU32(request, 8), 41u);
    ASSERT_TRUE(a->Put(Cat({U32(200002), U32(ReadU32(request, 4)), U32(0)})));
    caller.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result, 0);
}

TEST_F(KXServerTest, BadClientsAreDroppedOrDisconnectedAndOthersCarryOn) {
    KXServerOptions options;
    options.dwLatencyIntervalMs = 0;
    StartServer(options);
    auto good = Client();
    auto bad = Client();
    ASSERT_NE(good->Join(), 0u);
    ASSERT_NE(bad->Join(), 0u);

    // Truncated and unknown messages are dropped; the connection stays.
    ASSERT_TRUE(bad->Put({1, 0}));
    ASSERT_TRUE(bad->Put(Cat({U32(3), U32(99), U32(7), U32(1), {1}})));
    ASSERT_TRUE(bad->Put(Cat({U32(1), U32(5), U32(9), {'x'}})));
    EXPECT_EQ(good->Get(), Cat({U32(1), U32(5), U32(9), {'x'}}));
    EXPECT_EQ(m_server->GetStats().dwDropped, 2u);

    // A frame longer than any message ends that client's connection.
    ASSERT_TRUE(bad->PutRaw({0xFF, 0xFF, 1, 2, 3}));
    EXPECT_TRUE(bad->Get().empty());
    EXPECT_TRUE(IsSocketDestroyedError(WSAGetLastError()));  // ended, not timed out

    auto next = Client();
    EXPECT_NE(next->Join(), 0u);
    EXPECT_EQ(next->Get(), Cat({U32(1), U32(5), U32(9), {'x'}}));
}

TEST_F(KXServerTest, StopClosesEveryConnectionAndCanStartAgain) {
    KXServerOptions options;
    options.dwLatencyIntervalMs = 10;
    StartServer(options);
    auto a = Client();
    ASSERT_NE(a->Join(), 0u);
    m_server->Stop();
    EXPECT_EQ(m_server->GetPort(), 0u);
    // Whatever probes were queued, the stream then ends.
    for (int i = 0; i < 1000 && !a->Get().empty(); ++i) {
    }
    EXPECT_TRUE(IsSocketDestroyedError(WSAGetLastError()));  // ended, not timed out
    ASSERT_TRUE(m_server->Start());
    auto b = Client();
    EXPECT_NE(b->Join(), 0u);
}

}  // namespace
