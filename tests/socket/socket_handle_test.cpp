#include "kxc/socket/socket_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "tests/support/socket_peers.h"

namespace {

bool IsOpen(SOCKET s) { return fcntl(static_cast<int>(s), F_GETFD) != -1; }

// Close wakes a thread blocked on the socket, but the descriptor stays ours (not reused
// by the next socket opened) until that thread's use ends.
TEST(SocketHandle, CloseWakesUsersAndReleasesAfterTheLastUse) {
    unsigned short port = 0;
    SOCKET listener = RawListen(port);
    CKXSocketHandle handle;
    handle.Attach(listener);
    EXPECT_TRUE(handle.IsValid());

    int acceptResult = 0;
    SOCKET held = INVALID_SOCKET;
    std::thread blocked([&] {
        CKXSocketHandle::CUse use(handle);
        held = use.Get();
        acceptResult = static_cast<int>(kxsock::accept(use.Get(), nullptr, nullptr));
        // Still inside the use: the number must not have been given to anyone else.
        SOCKET other = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_NE(other, held);
        kxsock::closesocket(other);
    });
    handle.Close();  // before or during the accept: either way it ends at once
    blocked.join();
    EXPECT_EQ(static_cast<SOCKET>(acceptResult), INVALID_SOCKET);
    EXPECT_FALSE(handle.IsValid());
    EXPECT_FALSE(IsOpen(listener));  // released with the last use

    CKXSocketHandle::CUse late(handle);
    EXPECT_FALSE(late);
    EXPECT_EQ(late.Get(), INVALID_SOCKET);
    handle.Close();  // again: nothing
}

TEST(SocketHandle, AttachReplacesAndTheDestructorReleases) {
    SOCKET first = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    SOCKET second = kxsock::socket(AF_INET, SOCK_DGRAM, 0);
    {
        CKXSocketHandle handle;
        handle.Attach(first);
        handle.Attach(second);
        EXPECT_FALSE(IsOpen(first));
        CKXSocketHandle::CUse use(handle);
        EXPECT_EQ(use.Get(), second);
    }
    EXPECT_FALSE(IsOpen(second));
}

}  // namespace
