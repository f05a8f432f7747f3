/*
 * Tests the per-thread last-error value, how an errno becomes an error code, and the text
 * FormatMessageA gives for codes. TextOf wraps FormatMessageA so each case comes down to one
 * string: the message on success, or a marker holding the last error on failure. It also checks
 * that a failure leaves the buffer unwritten and that a success reports the string's length.
 */
#include "kxc/platform/last_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "kxc/platform/internal/errno_error.h"

namespace {

// FormatMessageA as GetWinApiErrorMessage calls it; "<failed:N>" when it fails with N.
std::string TextOf(DWORD code, DWORD nSize = 200) {
    // The sentinel lets the failure branch prove nothing was written; callers keep nSize at most
    // 200, the buffer's real size.
    char buffer[200] = "untouched";
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0x400, buffer, nSize, nullptr);
    if (length == 0) {
        EXPECT_STREQ(buffer, "untouched");
        return "<failed:" + std::to_string(GetLastError()) + ">";
    }
    // The returned length excludes the terminating zero. The 31-character "The named object
    // already exists" fits with nSize 32 and fails with 31.
    EXPECT_EQ(length, std::strlen(buffer));
    return buffer;
}

TEST(LastError, IsPerThreadAndZeroInNewThreads) {
    SetLastError(ERROR_ALREADY_EXISTS);
    DWORD seenByOther = 99;
    // The new thread must start at 0 although this thread set a code, and its own ERROR_BUSY must
    // not reach this thread.
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_BUSY);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// Errnos map through a table where the first row for an errno wins, and 0 maps to success. An
// errno with no row is kept by OR-ing it with ERROR_ERRNO_FLAG, as EPERM shows.
TEST(LastError, ErrnoBecomesTheFirstMatchingCodeOrKeepsTheErrno) {
    struct Case {
        int errnum;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {EEXIST, ERROR_FILE_EXISTS},  // not ERROR_ALREADY_EXISTS: first row wins
        {EPERM, ERROR_ERRNO_FLAG | EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errnum);
        SetLastErrorFromErrno(c.errnum);
        EXPECT_EQ(GetLastError(), c.code);
    }
}

TEST(FormatMessage, TextsAndFailures) {
    struct Case {
        const char* name;
        DWORD code;
        DWORD nSize;
        std::string expected;
    } cases[] = {
        {"code with an errno", ERROR_ACCESS_DENIED, 200, std::strerror(EACCES)},
        {"code with a text of its own", ERROR_ALREADY_EXISTS, 200,
         "The named object already exists"},
        {"errno carried in the code", ERROR_ERRNO_FLAG | EPERM, 200, std::strerror(EPERM)},
        {"unknown code", 0x7777, 200, "<failed:317>"},
        {"the flag alone", ERROR_ERRNO_FLAG, 200, "<failed:317>"},
        {"exactly fits", ERROR_ALREADY_EXISTS, 32, "The named object already exists"},
        {"one byte short: whole or nothing", ERROR_ALREADY_EXISTS, 31, "<failed:122>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TextOf(c.code, c.nSize), c.expected);
    }

    // Asking FormatMessageA to allocate its own buffer is refused with ERROR_INVALID_PARAMETER. A
    // zero nSize also fails, and the sentinel shows the buffer was never written.
    char buffer[16] = "untouched";
    EXPECT_EQ(FormatMessageA(0x100 /* allocate: not offered */ | FORMAT_MESSAGE_FROM_SYSTEM,
                             nullptr, ERROR_BUSY, 0, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_BUSY, 0, buffer, 0, nullptr), 0u);
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
