#include "kxc/util/ping.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "kxc/util/internal/icmp_echo.h"

namespace {

class PingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(CSyncThread::Init(1)); }
    static void TearDownTestSuite() { CSyncThread::Uninit(false); }

    // Raw sockets need root or CAP_NET_RAW.
    static bool RawSocketsAllowed() {
        const SOCKET s = kxsock::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        if (s == INVALID_SOCKET) {
            return false;
        }
        kxsock::closesocket(s);
        return true;
    }

    static std::string Status(CPing& ping) {
        CString text;
        int roundTrip = -1;
        ping.GetResult(text, roundTrip, 0);
        return static_cast<const char*>(text);
    }

    // Waits, bounded, until the ping thread has produced what `done` looks for.
    static bool WaitFor(CPing& ping, const std::function<bool(CPing&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            {
                CSingleLock lock(&ping.m_lock, TRUE);
                if (done(ping)) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// The tests that open raw sockets; where those are refused each says so and is skipped.
class RawPingTest : public PingTest {
protected:
    void SetUp() override {
        if (!RawSocketsAllowed()) {
            GTEST_SKIP() << "raw ICMP sockets are refused here (needs root or CAP_NET_RAW)";
        }
    }
};

// Sizes whose reply (20-byte IP header, 12-byte ICMP header, data) would not fit the
// 1,024-byte receive block are refused before anything is opened; 1,012 still fits the
// request block but its reply would not.
TEST_F(PingTest, DataSizesOutsideTheBlockAreRejected) {
    CPing ping;
    for (int size : {-1, 993, 1012, 100000}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(ping.Start("127.0.0.1", size, 100, 0));
        EXPECT_EQ(Status(ping), "data size " + std::to_string(size) + " does not fit\n");
        EXPECT_EQ(ping.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(ping.m_pSendPacket, nullptr);
    }
}

TEST_F(RawPingTest, UnresolvableHostIsReported) {
    CPing ping;
    EXPECT_FALSE(ping.Start("no-such-host.invalid", 32, 100, 0));
    EXPECT_EQ(Status(ping), "Unable to resolve no-such-host.invalid\n");
    EXPECT_FALSE(ping.m_bRunning);
}

// A real round trip on loopback: the socket sees our own request before the reply, and
// the tick must read on past it to the reply. The largest data size that fits is used, so
// the whole block is exercised.
TEST_F(RawPingTest, MeasuresARoundTripToLoopback) {
    for (int size : {32, 992}) {
        SCOPED_TRACE(size);
        CPing ping;
        ASSERT_TRUE(ping.Start("127.0.0.1", size, 20, 0));
        EXPECT_EQ(ping.m_nPacketSize, size + 12);
        EXPECT_STREQ(ping.m_pszAddress, "127.0.0.1");
        ASSERT_TRUE(WaitFor(ping, [](CPing& p) { return p.m_szReply[0] != '\0'; }));
        {
            CSingleLock lock(&ping.m_lock, TRUE);
            // IP header (20 bytes) + ICMP header (12) + data.
            EXPECT_EQ(std::string(ping.m_szReply),
                      std::to_string(20 + 12 + size) + " bytes from 127.0.0.1:");
            EXPECT_LT(ping.m_wReplySeq, ping.m_wSeq);
            EXPECT_LT(ping.m_dwRoundTrip, 1000u);
            // Our own request was skipped, not reported.
            EXPECT_STRNE(ping.m_szStatus, "non-echo type 8 recvd\n");
        }
        ping.End();
        EXPECT_FALSE(ping.m_bRunning);
        EXPECT_EQ(ping.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(ping.m_pSendPacket, nullptr);
        EXPECT_EQ(ping.m_pRecvBuffer, nullptr);
    }
}

// An echo reply meant for another pinger sets the status and changes nothing else; the
// ping goes on to its own replies.
TEST_F(RawPingTest, SomeoneElsesReplyIsReportedAndSkipped) {
    CPing ping;
    ASSERT_TRUE(ping.Start("127.0.0.1", 32, 20, 0));

    BYTE foreign[kEchoHeaderSize + 8];
    BuildEchoRequest(foreign, 8, static_cast<WORD>(getpid() + 1));
    foreign[0] = kIcmpEchoReply;
    StampEchoRequest(foreign, sizeof(foreign), 0, 0);
    const SOCKET sender = kxsock::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    ASSERT_NE(sender, INVALID_SOCKET);
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(kxsock::sendto(sender, reinterpret_cast<const char*>(foreign), sizeof(foreign), 0,
                             reinterpret_cast<const sockaddr*>(&loopback), sizeof(loopback)),
              static_cast<int>(sizeof(foreign)));
    kxsock::closesocket(sender);

    ASSERT_TRUE(WaitFor(
        ping, [](CPing& p) { return std::string(p.m_szStatus) == "someone else's packet!\n"; }));
    const WORD wSeqSeen = [&] {
        CSingleLock lock(&ping.m_lock, TRUE);
        return ping.m_wSeq;
    }();
    ASSERT_TRUE(WaitFor(ping, [wSeqSeen](CPing& p) {
        return p.m_szReply[0] != '\0' && p.m_wReplySeq >= wSeqSeen;
    }));
}

}  // namespace
