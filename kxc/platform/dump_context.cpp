/*
 * Routes every output through WriteText, which uses the CFile if one was given and standard error
 * otherwise. Numbers are first rendered with snprintf into a stack buffer, so each operator issues
 * a single write.
 */
#include "kxc/platform/dump_context.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kxc/platform/file.h"

template <class T>
CDumpContext& CDumpContext::WriteNumber(const char* format, T value) {
    char text[32];  // every number fits
    int n = std::snprintf(text, sizeof text, format, value);
    // A negative snprintf result writes nothing; the min with 31 keeps the length inside the
    // buffer even if a result were cut.
    WriteText(text, n > 0 ? std::min(static_cast<size_t>(n), sizeof text - 1) : 0);
    return *this;
}

void CDumpContext::WriteText(const char* text, size_t nLength) {
    if (m_pFile != nullptr) {
        m_pFile->Write(text, static_cast<UINT>(nLength));
    } else {
        std::fwrite(text, 1, nLength, stderr);
    }
}

CDumpContext& CDumpContext::operator<<(LPCTSTR lpsz) {
    if (lpsz != nullptr) {
        WriteText(lpsz, std::strlen(lpsz));
    }
    return *this;
}

CDumpContext& CDumpContext::operator<<(char ch) {
    WriteText(&ch, 1);
    return *this;
}

CDumpContext& CDumpContext::operator<<(int value) { return WriteNumber("%d", value); }

CDumpContext& CDumpContext::operator<<(unsigned int value) { return WriteNumber("%u", value); }

CDumpContext& CDumpContext::operator<<(long value) { return WriteNumber("%ld", value); }

CDumpContext& CDumpContext::operator<<(unsigned long value) { return WriteNumber("%lu", value); }

CDumpContext& CDumpContext::operator<<(long long value) { return WriteNumber("%lld", value); }

CDumpContext& CDumpContext::operator<<(unsigned long long value) {
    return WriteNumber("%llu", value);
}

CDumpContext& CDumpContext::operator<<(const void* lp) {
    // Pointers go through uintptr_t so that PRIxPTR prints them as lowercase hex after the "0x"
    // prefix.
    return WriteNumber("0x%" PRIxPTR, reinterpret_cast<uintptr_t>(lp));
}

void CDumpContext::Flush() {
    if (m_pFile != nullptr) {
        m_pFile->Flush();
    } else {
        std::fflush(stderr);
    }
}
