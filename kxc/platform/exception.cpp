/*
 * Keeps one process-wide reporter function that ReportError hands its text to, falling back to a
 * line on standard error while it is empty.
 */
#include "kxc/platform/exception.h"

#include <cstdio>
#include <utility>

IMPLEMENT_DYNAMIC(CException, CObject)

namespace {

std::function<void(const char*)>& ErrorReporter() {
    static std::function<void(const char*)> reporter;
    return reporter;
}

}  // namespace

CException::CException(BOOL bAutoDelete) : m_bAutoDelete(bAutoDelete) {}

CException::~CException() noexcept(false) {}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) {
    if (lpszError != nullptr && nMaxError > 0) {
        lpszError[0] = '\0';
    }
    return FALSE;
}

int CException::ReportError(UINT, UINT) {
    char text[512];
    // The base GetErrorMessage returns FALSE, so without an override the fixed fallback text is
    // reported.
    if (!GetErrorMessage(text, sizeof text)) {
        std::snprintf(text, sizeof text, "%s", "An unknown error has occurred.");
    }
    if (ErrorReporter()) {
        ErrorReporter()(text);
    } else {
        std::fprintf(stderr, "%s\n", text);
    }
    return 0;
}

void CException::Delete() {
    if (m_bAutoDelete) {
        // For an auto-delete exception, nothing may touch the object after this returns.
        delete this;
    }
}

void CException::SetErrorReporter(std::function<void(const char*)> reporter) {
    ErrorReporter() = std::move(reporter);
}
