/*
 * Checks that KXSetLastError and KXGetLastError keep one value per thread, apart from the system's
 * GetLastError slot, and keep only its low 32 bits.
 */
#include "kxc/frame/kx_last_error.h"

#include <gtest/gtest.h>

#include <thread>

#include "kxc/platform/last_error.h"

namespace {

TEST(KXLastError, IsPerThreadAndApartFromTheSystemLastError) {
    SetLastError(ERROR_ACCESS_DENIED);
    KXSetLastError(7);
    unsigned long seenByOther = 99;
    // A new thread reads 0, and its write of 9 must not reach the main thread's 7.
    std::thread other([&] {
        seenByOther = KXGetLastError(0);
        KXSetLastError(9);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(KXGetLastError(123), 7u);  // the argument is ignored
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    KXSetLastError(0x100000005ul);  // the slot is 32 bits wide
    EXPECT_EQ(KXGetLastError(), 5u);
}

}  // namespace
