// A server that goes silent (its packets dropped, nothing reset): the stream socket's
// keep-alive notices it within 20 seconds with the library's defaults, whether the
// connection was idle or had data in flight.
//
// The program moves itself into a private network namespace (root only) and drops every
// stream packet on its loopback with nftables (scripts/install-deps.sh nftables); without
// either it skips. It holds this one test, because the namespace stays with the process.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kxc/socket/kx_socket.h"
#include "tests/support/socket_peers.h"

namespace {

// Detection is promised within 20 s; the margin covers the timer wheel and a loaded machine.
constexpr auto kPromised = std::chrono::seconds(20);
constexpr auto kMargin = std::chrono::seconds(5);

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Waits up to the promise plus margin for the socket's first read error.
bool WaitForFirstReadError(CRecordingSocket& socket) {
    const auto deadline = std::chrono::steady_clock::now() + kPromised + kMargin;
    while (std::chrono::steady_clock::now() < deadline) {
        if (socket.WaitForReadErrors(1)) {  // each wait is bounded by kPeerWait
            return true;
        }
    }
    return false;
}

TEST(BlackholeTest, SilentServerIsNoticedWithinTwentySeconds) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a private network namespace";
    }
    if (!Shell("command -v ip >/dev/null && command -v nft >/dev/null")) {
        GTEST_SKIP() << "needs ip and nft (scripts/install-deps.sh nftables)";
    }
    // The calling thread, and every thread and socket it makes from here on, lives in the
    // new namespace; so do the commands it runs.
    if (unshare(CLONE_NEWNET) != 0) {
        GTEST_SKIP() << "no private network namespace: " << std::strerror(errno);
    }
    ASSERT_TRUE(Shell("ip link set lo up"));
    ASSERT_TRUE(CKXSocket::StartUp());
    {
        CRawServer idleServer(CRawServer::kNormal);
        CRawServer busyServer(CRawServer::kNormal);
        auto idle = std::make_unique<CRecordingSocket>();
        auto busy = std::make_unique<CRecordingSocket>();
        ASSERT_TRUE(idle->Connect("127.0.0.1", idleServer.Port()));
        ASSERT_TRUE(busy->Connect("127.0.0.1", busyServer.Port()));
        ASSERT_TRUE(idleServer.Finish());
        ASSERT_TRUE(busyServer.Finish());
        idle->StartRecvThread();
        busy->StartRecvThread();

        ASSERT_TRUE(Shell("nft add table inet kxc_blackhole && "
                        "nft add chain inet kxc_blackhole out "
                        "'{ type filter hook output priority 0; }' && "
                        "nft add rule inet kxc_blackhole out meta l4proto tcp drop"));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(busy->Send("x", 1, 1));  // never acknowledged

        for (CRecordingSocket* socket : {idle.get(), busy.get()}) {
            SCOPED_TRACE(socket == idle.get() ? "idle" : "sending");
            ASSERT_TRUE(WaitForFirstReadError(*socket));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_LT(elapsed, kPromised + kMargin);
            RecordProperty(socket == idle.get() ? "idle_ms" : "sending_ms",
                           static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                elapsed)
                                                .count()));
            EXPECT_EQ(socket->ReadErrors()[0].error, static_cast<unsigned long>(WSAETIMEDOUT));
        }
        idle->Close();
        busy->Close();
    }
    CKXSocket::CleanUp();
}

}  // namespace
