/*
 * Checks that the Winsock-style last-error code is kept per thread: a new thread starts at zero,
 * and its own write leaves the starting thread's code unchanged.
 */
#include "kxc/platform/winsock_error.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(WinsockError, IsPerThreadAndZeroInNewThreads) {
    WSASetLastError(WSAECONNRESET);
    int seenByOther = -1;
    std::thread other([&] {
        seenByOther = WSAGetLastError();
        WSASetLastError(WSAETIMEDOUT);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0);
    EXPECT_EQ(WSAGetLastError(), 10054);
}

}  // namespace
