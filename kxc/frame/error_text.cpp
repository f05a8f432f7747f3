#include "kxc/frame/error_text.h"

#include "kxc/platform/last_error.h"

namespace {

// Language neutral, default sublanguage.
constexpr DWORD kDefaultLanguage = 0x400;

}  // namespace

CString GetWinApiErrorMessage() {
    DWORD code = GetLastError();
    char text[200];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, kDefaultLanguage, text,
                       sizeof text, nullptr) == 0) {
        text[0] = '\0';
    }
    CString result;
    result.Format("(%d):%s", static_cast<int>(code), text);
    return result;
}

CString GetExceptionMessage(CException* e) {
    char text[500];
    text[0] = '\0';
    if (!e->GetErrorMessage(text, sizeof text, nullptr)) {
        return CString();
    }
    // An override that fills the whole buffer may leave it unterminated.
    text[sizeof text - 1] = '\0';
    return CString(text);
}
