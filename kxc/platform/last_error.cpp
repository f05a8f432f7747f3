#include "kxc/platform/last_error.h"

#include <cstring>

namespace {

thread_local DWORD t_dwLastError = 0;

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); take either.
[[maybe_unused]] const char* StrErrorResult(const char* text, const char*) { return text; }
[[maybe_unused]] const char* StrErrorResult(int rc, const char* buffer) {
    return rc == 0 ? buffer : nullptr;
}

// The text of an errno value, or null when the C library has none for it.
const char* ErrnoText(int errnum, char* buffer, size_t cbBuffer) {
    buffer[0] = '\0';
    const char* text = StrErrorResult(strerror_r(errnum, buffer, cbBuffer), buffer);
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

// The text of a system error code, or null when it has none. `buffer` may hold the result.
const char* SystemErrorText(DWORD code, char* buffer, size_t cbBuffer) {
#define KXC_TEXT_CASE(name, code_of_row, errnum, text) \
    if (code == (code_of_row))                         \
        return (text) != nullptr ? (text) : ErrnoText(errnum, buffer, cbBuffer);
    KXC_SYSTEM_ERRORS(KXC_TEXT_CASE)
#undef KXC_TEXT_CASE
    // Codes from SetLastErrorFromErrno for errno values without a code of their own.
    if ((code & ERROR_ERRNO_FLAG) != 0 && code != ERROR_ERRNO_FLAG) {
        return ErrnoText(static_cast<int>(code & ~ERROR_ERRNO_FLAG), buffer, cbBuffer);
    }
    return nullptr;
}

DWORD Fail(DWORD code) {
    t_dwLastError = code;
    return 0;
}

}  // namespace

DWORD GetLastError() { return t_dwLastError; }

void SetLastError(DWORD dwErrCode) { t_dwLastError = dwErrCode; }

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                     va_list*) {
    const DWORD supported = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (dwFlags & ~supported) != 0 ||
        lpBuffer == nullptr || nSize == 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    char scratch[256];
    const char* text = SystemErrorText(dwMessageId, scratch, sizeof scratch);
    if (text == nullptr) {
        return Fail(ERROR_MR_MID_NOT_FOUND);
    }
    size_t cb = std::strlen(text);
    // A text is given whole or not at all, so a caller never shows half a sentence.
    if (cb >= nSize) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpBuffer, text, cb + 1);
    return static_cast<DWORD>(cb);
}
