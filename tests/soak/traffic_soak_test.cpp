// Two clients exchange numbered, pattern-filled messages on both channels through the
// reference server, each behind the fault proxy (re-chunked and delayed streams, lost and
// duplicated datagrams), for KXC_SOAK_SECONDS (default 10). Stream messages arrive
// exactly once and in order; every datagram that arrives is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kxc/rpc/rpc_state.h"
#include "tests/support/bounded_thread.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/process_resources.h"
#include "tests/support/recording_client.h"
#include "tools/kxserver/kx_server.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr unsigned long kStreamKind = 60;
constexpr unsigned long kDatagramKind = 61;
// Stream messages a sender may have in flight before it waits for the receiver.
constexpr unsigned long kWindow = 64;

int SoakSeconds() {
    const char* text = std::getenv("KXC_SOAK_SECONDS");
    int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 10;
}

// The body of message seq: seq, then a pattern of a length and content that depend on
// seq. Stream bodies run up to about 7 kB, datagram bodies up to 2 kB.
std::vector<unsigned char> Body(unsigned long seq, bool bStream) {
    const size_t n = bStream ? (seq * 977) % 7000 : (seq * 131) % 2000;
    std::vector<unsigned char> b(4 + n);
    for (int k = 0; k < 4; ++k) {
        b[static_cast<size_t>(k)] = static_cast<unsigned char>(seq >> (8 * k));
    }
    for (size_t i = 0; i < n; ++i) {
        b[4 + i] = static_cast<unsigned char>(seq * 7 + i * 13 + (bStream ? 0 : 101));
    }
    return b;
}

// One side of the exchange: what it received from the other, checked as it comes.
struct CReceived {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned long nextStream = 0;  // the stream seq expected next
    unsigned long streamErrors = 0;
    unsigned long datagrams = 0;   // arrivals, duplicates included
    unsigned long datagramErrors = 0;
    unsigned long long bytes = 0;

    void OnHost(const CRecordingClient::Host& host) {
        if (host.dwKind != 3) {
            return;  // not forwarded by the other client
        }
        CZTPacket outer(CZTPacket::load);
        outer.Assign(host.rest.data(), static_cast<int>(host.rest.size()));
        unsigned long dwFrom = 0, dwKind = 0;
        CZTPacket inner(CZTPacket::load);
        outer >> dwFrom >> dwKind >> inner;
        std::vector<unsigned char> body(inner.m_data, inner.m_data + inner.GetSize());
        unsigned long seq = 0;
        for (int k = 0; k < 4 && k < static_cast<int>(body.size()); ++k) {
            seq |= static_cast<unsigned long>(body[static_cast<size_t>(k)]) << (8 * k);
        }
        std::lock_guard<std::mutex> lock(mutex);
        bytes += body.size();
        if (dwKind == kStreamKind) {
            if (host.dwFlags != 1 || seq != nextStream || body != Body(seq, true)) {
                ++streamErrors;
            }
            nextStream = seq + 1;
        } else if (dwKind == kDatagramKind) {
            ++datagrams;
            if (body != Body(seq, false)) {
                ++datagramErrors;
            }
        }
        cv.notify_all();
    }
    // Waits (bounded) until fewer than kWindow of `sent` stream messages are unreceived.
    bool WaitForWindow(unsigned long sent) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, seconds(30), [&] { return sent - nextStream < kWindow; });
    }
    bool WaitForAll(unsigned long sent) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, seconds(30), [&] { return nextStream >= sent; });
    }
};

TEST(TrafficSoak, NumberedMessagesThroughAFaultyPath) {
    ASSERT_TRUE(CKXSocket::StartUp());
    RpcThreadInit();
    RpcSetLastError(0);
    const int nSeconds = SoakSeconds();
    {
        KXServerOptions options;
        options.bQuiet = true;
        CKXServer server(options);
        ASSERT_TRUE(server.Start());
        CFaultProxy proxy(static_cast<unsigned short>(server.GetPort()), 2024);
        ASSERT_TRUE(proxy.Start());

        CReceived received[2];
        std::unique_ptr<CRecordingClient> clients[2];
        for (int i = 0; i < 2; ++i) {
            clients[i] = std::make_unique<CRecordingClient>();
            clients[i]->m_onHost = [&, i](const CRecordingClient::Host& host) {
                received[i].OnHost(host);
            };
            ASSERT_EQ(CONN_OK, clients[i]->ConnectToServer("127.0.0.1", proxy.Port(), 0));
        }
        // Faults from here on: the handshakes went through a clean path.
        proxy.SetChunking(CFaultProxy::kToServer, 1, 4096);
        proxy.SetChunking(CFaultProxy::kToClient, 1, 4096);
        proxy.SetDelay(CFaultProxy::kToClient, 1);
        proxy.SetDatagramFaults(0.05, 0.05);
        const long rssStart = ResidentKb();

        unsigned long sent[2] = {0, 0};
        std::atomic<bool> bFailed{false};
        const auto end = steady_clock::now() + seconds(nSeconds);
        std::vector<std::unique_ptr<BoundedThread>> senders;
        for (int i = 0; i < 2; ++i) {
            senders.push_back(std::make_unique<BoundedThread>([&, i] {
                CRecordingClient& from = *clients[i];
                const unsigned long dwTo = clients[1 - i]->GetThisMachineId();
                while (steady_clock::now() < end && !bFailed) {
                    if (!received[1 - i].WaitForWindow(sent[i])) {
                        bFailed = true;  // the window never opened: a message is lost
                        break;
                    }
                    for (bool bStream : {true, false}) {
                        std::vector<unsigned char> body = Body(sent[i], bStream);
                        CZTPacket packet(CZTPacket::store);
                        packet.Write(body.data(), static_cast<unsigned>(body.size()));
                        if (!from.SendMessageA(dwTo, bStream ? kStreamKind : kDatagramKind,
                                               &packet, bStream ? 1 : 2)) {
                            bFailed = true;
                        }
                    }
                    ++sent[i];
                }
            }));
        }
        for (auto& sender : senders) {
            ASSERT_TRUE(sender->JoinFor(seconds(nSeconds + 60)));
        }
        EXPECT_FALSE(bFailed);
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(received[1 - i].WaitForAll(sent[i])) << i;
        }
        const long rssEnd = ResidentKb();
        const CFaultProxy::Counters counters = proxy.GetCounters();
        for (int i = 0; i < 2; ++i) {
            CReceived& r = received[1 - i];
            std::lock_guard<std::mutex> lock(r.mutex);
            EXPECT_EQ(r.nextStream, sent[i]);
            EXPECT_EQ(r.streamErrors, 0u);
            EXPECT_EQ(r.datagramErrors, 0u);
            EXPECT_GT(r.datagrams, 0u);
            std::printf(
                "client %d -> %d: %lu stream messages, %lu datagrams sent, %lu arrived; %llu "
                "payload bytes\n",
                i + 1, 2 - i, sent[i], sent[i], r.datagrams, r.bytes);
        }
        std::printf(
            "soak: %d s; proxy: %lld + %lld stream bytes, %lld datagrams passed, %lld dropped, "
            "%lld duplicated; VmRSS %ld kB -> %ld kB\n",
            nSeconds, counters.streamBytes[0], counters.streamBytes[1], counters.datagrams,
            counters.dropped, counters.duplicated, rssStart, rssEnd);
        for (auto& client : clients) {
            client->Disconnect(true);
        }
    }
    RpcThreadUninit();
    CKXSocket::CleanUp();
}

}  // namespace
