// Absolute latency guards of a client connection over loopback, against the reference
// server in this process: no round trip above 20 ms, also when a one-way message goes
// out just before a blocking call, and the 99.9th percentile at most 25 times the median.
//
// These are the suite's only timed assertions. They guard against systematic stalls (a
// small message held back by Nagle's algorithm until the delayed acknowledgement, a path
// that waits for a polling tick or a time-out instead of a wake-up), which show in every
// sample set. The machine that runs the suite may be busy with other work, which spoils
// single samples at random, so:
//   - the samples come in blocks, each block of every pattern, and the guards pass as
//     soon as one block meets both;
//   - when no block does and the machine is overloaded (load average above its number of
//     CPUs), only the gross guard is asserted: over all samples, each pattern's 99th
//     percentile stays within 20 ms. A systematic stall breaks that too.
// A block ends early after a few round trips above 20 ms, so a stalling path cannot make
// the test run long. Speed itself is measured in bench/, not here.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxc/client/zt_client.h"
#include "kxc/rpc/rpc_state.h"
#include "tools/kxserver/kx_server.h"

namespace {

constexpr unsigned long kEchoKind = 5000;
// The one-way message goes to a machine that does not exist: the server drops it without
// an answer, so no reply can carry the acknowledgement of its bytes.
constexpr unsigned long kOneWayKind = 5001;
constexpr unsigned long kNoMachine = 999;
constexpr int kBlockSize = 500;  // round trips of each pattern per block
constexpr int kMaxBlocks = 8;
constexpr int kMaxSlowPerBlock = 10;  // round trips above 20 ms that end a block
constexpr double kMaxRoundTripMs = 20;
constexpr double kMaxTailRatio = 25;
using Clock = std::chrono::steady_clock;

// A client that tells a waiting thread about each echoed message it dispatches.
class CEchoClient : public CZTClient {
public:
    ~CEchoClient() noexcept(false) override { Disconnect(true); }

    bool ProcessMessage(unsigned long dwMachineId, CZTPacket& packet,
                        unsigned long dwFlags) override {
        if (CZTClient::ProcessMessage(dwMachineId, packet, dwFlags)) {
            return true;
        }
        packet.Rewind();
        unsigned long dwKind = 0;
        unsigned long dwSequence = 0;
        packet >> dwKind;
        if (dwKind == kEchoKind) {
            packet >> dwSequence;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dwEchoed = dwSequence;
            m_cv.notify_all();
        }
        return true;
    }

    // Sends a message of kind to a machine with the sequence as its body, queued on the
    // stream.
    bool SendKind(unsigned long dwKind, unsigned long dwSequence, unsigned long dwTo = 1) {
        CZTPacket body(CZTPacket::store);
        body << dwSequence;
        return SendMessageA(dwTo, dwKind, &body, 1);
    }

    // Waits (bounded by a second, far above the guard) until the echo of dwSequence came.
    bool WaitForEcho(unsigned long dwSequence) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(1),
                             [&] { return m_dwEchoed == dwSequence; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_dwEchoed = 0;  // guarded by m_mutex
};

// The samples of one pattern, in milliseconds.
struct CSamples {
    const char* name;
    std::vector<double> ms;

    double At(double q) {
        std::sort(ms.begin(), ms.end());
        return ms[static_cast<size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)];
    }
    // Appends another set's samples.
    void Take(const CSamples& other) { ms.insert(ms.end(), other.ms.begin(), other.ms.end()); }
};

// One block of the three patterns.
struct CBlock {
    CSamples echo{"host message round trip", {}};
    CSamples call{"blocking call", {}};
    CSamples oneWayThenCall{"one-way message, then a blocking call", {}};
    int nSlow = 0;
    bool bFailed = false;  // a round trip failed (time-out or error)

    std::vector<CSamples*> Patterns() { return {&echo, &call, &oneWayThenCall}; }
    // Adds a sample; false when the block has had too many slow ones.
    bool Add(CSamples& samples, double ms) {
        samples.ms.push_back(ms);
        nSlow += ms > kMaxRoundTripMs;
        return nSlow <= kMaxSlowPerBlock;
    }
    // Empty when the block meets both guards, else what it broke.
    std::string Broken() {
        if (bFailed) {
            return "a round trip failed";
        }
        for (CSamples* p : Patterns()) {
            if (p->ms.empty()) {
                return std::string(p->name) + ": no samples";
            }
            double max = p->At(1.0);
            double ratio = p->At(0.999) / p->At(0.5);
            if (max > kMaxRoundTripMs || ratio > kMaxTailRatio) {
                char text[200];
                std::snprintf(text, sizeof text, "%s: max %.2f ms, p99.9 %.1f times p50", p->name,
                              max, ratio);
                return text;
            }
        }
        return std::string();
    }
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// True when the one-minute load average is above the number of CPUs.
bool Overloaded() {
    double load = 0;
    FILE* f = std::fopen("/proc/loadavg", "r");
    if (f == nullptr) {
        return false;
    }
    bool read = std::fscanf(f, "%lf", &load) == 1;
    std::fclose(f);
    return read && load > static_cast<double>(std::thread::hardware_concurrency());
}

class LatencyGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        RpcThreadInit();
        CKXSocket::StartUp();
        KXServerOptions options;
        options.bQuiet = true;
        options.bEcho = true;
        options.dwLatencyIntervalMs = 0;
        m_pServer = std::make_unique<CKXServer>(options);
        ASSERT_TRUE(m_pServer->Start());
        m_pClient = std::make_unique<CEchoClient>();
        ASSERT_EQ(CONN_OK, Client().ConnectToServer("127.0.0.1", m_pServer->GetPort(), 0));
        RpcReplyTimeOut = 1000;  // far above the guard, so a stall shows as slow samples
    }
    void TearDown() override {
        RpcReplyTimeOut = INFINITE;
        m_pClient.reset();  // disconnects
        m_pServer.reset();
    }

    void RunBlock(CBlock& block) {
        unsigned long id = 0;
        for (int i = 0; i < kBlockSize && !block.bFailed; ++i) {
            Clock::time_point start = Clock::now();
            ++m_dwSequence;
            if (!Client().SendKind(kEchoKind, m_dwSequence) ||
                !Client().WaitForEcho(m_dwSequence)) {
                block.bFailed = true;
            } else if (!block.Add(block.echo, MillisecondsSince(start))) {
                return;
            }
            start = Clock::now();
            if (Client().MutualInitialize(0, 1, Client().m_versionInfo, 0, id, true) != 0) {
                block.bFailed = true;
            } else if (!block.Add(block.call, MillisecondsSince(start))) {
                return;
            }
            start = Clock::now();
            if (!Client().SendKind(kOneWayKind, 0, kNoMachine) ||
                Client().MutualInitialize(0, 1, Client().m_versionInfo, 0, id, true) != 0) {
                block.bFailed = true;
            } else if (!block.Add(block.oneWayThenCall, MillisecondsSince(start))) {
                return;
            }
        }
        RpcSetLastError(0);  // a timed-out call leaves its code standing
    }

    CEchoClient& Client() { return *m_pClient; }

    std::unique_ptr<CKXServer> m_pServer;
    std::unique_ptr<CEchoClient>
        m_pClient;  // a member would make the fixture's destructor throwing
    unsigned long m_dwSequence = 0;
};

TEST_F(LatencyGuardTest, RoundTripsStayWithinTheGuards) {
    CBlock all;
    std::string broken;
    for (int i = 0; i < kMaxBlocks; ++i) {
        CBlock block;
        RunBlock(block);
        std::string why = block.Broken();
        if (why.empty()) {
            return;  // one clean block: nothing stalls systematically
        }
        broken += "\n  " + why;
        for (size_t p = 0; p < all.Patterns().size(); ++p) {
            all.Patterns()[p]->Take(*block.Patterns()[p]);
        }
        all.bFailed = all.bFailed || block.bFailed;
    }
    ASSERT_TRUE(Overloaded()) << "every block broke a guard:" << broken;
    ASSERT_FALSE(all.bFailed) << "a round trip failed";
    for (CSamples* p : all.Patterns()) {
        ASSERT_FALSE(p->ms.empty()) << p->name;
        EXPECT_LE(p->At(0.99), kMaxRoundTripMs) << p->name << "; blocks:" << broken;
    }
}

}  // namespace
