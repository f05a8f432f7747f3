#include "kxc/frame/error_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxc/frame/kx_exception.h"
#include "kxc/platform/last_error.h"

namespace {

TEST(WinApiErrorMessage, CodeThenTheSystemText) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::string(GetWinApiErrorMessage()), std::string("(2):") + std::strerror(ENOENT));

    SetLastError(0x7777);  // no text for this code: nothing after the colon
    EXPECT_EQ(GetWinApiErrorMessage(), "(30583):");
}

// Fills the whole buffer without a terminator and says it succeeded.
class CRunawayException : public CException {
public:
    CRunawayException() : CException(FALSE) {}
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) override {
        std::memset(lpszError, 'r', nMaxError);
        return TRUE;
    }
};

TEST(ExceptionMessage, MessageOnlyWhenGetErrorMessageSucceeds) {
    CKXException withText("boom");
    EXPECT_EQ(GetExceptionMessage(&withText), "boom");

    CException silent(FALSE);  // the base's GetErrorMessage returns FALSE
    EXPECT_EQ(GetExceptionMessage(&silent), "");

    CRunawayException runaway;
    EXPECT_EQ(std::string(GetExceptionMessage(&runaway)), std::string(499, 'r'));
}

}  // namespace
