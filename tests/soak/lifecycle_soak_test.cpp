// Many connect and close cycles: afterwards the process holds exactly the descriptors and
// threads it held before, and its resident memory has grown by at most 1 MB.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "kxc/rpc/rpc_state.h"
#include "tests/support/process_resources.h"
#include "tests/support/recording_client.h"
#include "tests/support/socket_peers.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr long kMaxGrowthKb = 1024;

// Under a sanitizer, freed memory waits in its quarantine and shadow memory grows with
// use, so resident memory says nothing about leaks; the leak checker does that there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kCheckMemory = false;
#else
constexpr bool kCheckMemory = true;
#endif

long HeapInUseKb() { return static_cast<long>(mallinfo2().uordblks / 1024); }

// What the process holds, taken after warm-up. The threads and descriptors of the last
// warm-up cycle end a moment after it; the baseline waits (bounded) for them to come
// down to what the process held before its first cycle, which is where they settle
// unless the warm-up made something that lives for the process.
struct Baseline {
    Baseline(int fdsBefore, int threadsBefore) {
        SettlesAtMost(CountOpenDescriptors, fdsBefore, std::chrono::seconds(3));
        SettlesAtMost(CountThreads, threadsBefore, std::chrono::seconds(3));
        fds = CountOpenDescriptors();
        threads = CountThreads();
        rssKb = ResidentKb();
        heapKb = HeapInUseKb();
    }
    int fds;
    int threads;
    long rssKb;
    long heapKb;

    // Threads and descriptors are back exactly where they were; memory grew by at most
    // kMaxGrowthKb. Prints the figures.
    void Check(const char* what, int cycles) const {
        EXPECT_TRUE(SettlesAtMost(CountOpenDescriptors, fds)) << CountOpenDescriptors();
        EXPECT_TRUE(SettlesAtMost(CountThreads, threads)) << CountThreads();
        EXPECT_EQ(CountOpenDescriptors(), fds);
        EXPECT_EQ(CountThreads(), threads);
        const long growth = ResidentKb() - rssKb;
        if (kCheckMemory) {
            EXPECT_LE(growth, kMaxGrowthKb);
        }
        std::printf(
            "%s: %d cycles; descriptors %d -> %d, threads %d -> %d, VmRSS %ld kB %+ld kB, "
            "heap in use %ld kB %+ld kB\n",
            what, cycles, fds, CountOpenDescriptors(), threads, CountThreads(), rssKb, growth,
            heapKb, HeapInUseKb() - heapKb);
    }
};

class LifecycleSoak : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // One malloc arena for every thread, so that the allocator's per-thread arenas,
        // which fill as more threads happen to allocate at once, do not count as growth,
        // and the heap figure covers every thread.
        mallopt(M_ARENA_MAX, 1);
    }
    void SetUp() override {
        ASSERT_TRUE(CKXSocket::StartUp());
        RpcThreadInit();
        RpcSetLastError(0);
    }
    void TearDown() override {
        RpcThreadUninit();
        CKXSocket::CleanUp();
    }
};

// The socket's whole handshake with a server that takes and drops each pair.
TEST_F(LifecycleSoak, SocketConnectHandshakeCloseCycles) {
    constexpr int kWarmUp = 20;
    constexpr int kCycles = 1000;
    auto server = std::make_unique<CTestServer>();
    server->m_bRefuse = true;
    ASSERT_TRUE(server->Start());
    auto client = std::make_unique<CRecordingSocket>();
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    auto Cycles = [&](int first, int n) {
        for (int i = first; i < first + n; ++i) {
            ASSERT_TRUE(client->Connect("127.0.0.1", server->Port())) << i;
            client->Close();
            ASSERT_TRUE(server->WaitForAccepted(static_cast<size_t>(i + 1))) << i;
        }
    };
    Cycles(0, kWarmUp);
    const Baseline before(fds, threads);
    Cycles(kWarmUp, kCycles);
    before.Check("socket connect/handshake/close", kCycles);
    client->Close();
    server->Close();
}

// The client connection against the reference server: connect, one message each way,
// disconnect.
TEST_F(LifecycleSoak, ClientConnectDisconnectCycles) {
    constexpr int kWarmUp = 2;
    constexpr int kCycles = 20;
    KXServerOptions options;
    options.bQuiet = true;
    options.bEcho = true;
    CKXServer server(options);
    ASSERT_TRUE(server.Start());
    auto client = std::make_unique<CRecordingClient>();
    const int fds = CountOpenDescriptors();
    const int threads = CountThreads();
    size_t echoes = 0;
    auto Cycles = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(CONN_OK, client->ConnectToServer("127.0.0.1", server.GetPort(), 0)) << i;
            CZTPacket body(CZTPacket::store);
            body << static_cast<unsigned long>(i);
            ASSERT_TRUE(client->SendMessageA(1, 50, &body, 1));
            ASSERT_TRUE(client->WaitForHost(++echoes));
            client->Disconnect(true);
        }
    };
    Cycles(kWarmUp);
    // The server drops each client a moment after it leaves.
    ASSERT_TRUE(SettlesAtMost([&] { return static_cast<int>(server.GetStats().dwPeers); }, 0));
    const Baseline before(fds, threads);
    Cycles(kCycles);
    ASSERT_TRUE(SettlesAtMost([&] { return static_cast<int>(server.GetStats().dwPeers); }, 0));
    before.Check("client connect/disconnect", kCycles);
}

}  // namespace
