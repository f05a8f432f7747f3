/*
 * Wraps a std::string so that null pointers read as the empty text, and counts or positions from
 * callers are clamped or refused before they reach it. Slices go through the (pointer, length)
 * constructor, and Format measures before it writes. The buffer calls resize the string in place,
 * so the pointer they return points into it until the next change.
 */
#include "kxc/platform/cstring.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

CString::CString(const char* text) : m_text(text != nullptr ? text : "") {}

// A null text or a length of zero or less gives the empty string; otherwise exactly nLength bytes
// are copied, embedded NULs included, so the caller must own that many.
CString::CString(const char* text, int nLength) {
    if (text != nullptr && nLength > 0) {
        m_text.assign(text, static_cast<size_t>(nLength));
    }
}

CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0) {
        m_text.assign(static_cast<size_t>(nRepeat), ch);
    }
}

CString& CString::operator=(const char* text) {
    m_text = text != nullptr ? text : "";
    return *this;
}

CString& CString::operator=(char ch) {
    m_text.assign(1, ch);
    return *this;
}

void CString::Empty() { m_text.clear(); }

CString& CString::operator+=(const CString& other) {
    m_text += other.m_text;
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text != nullptr) {
        m_text += text;
    }
    return *this;
}

CString& CString::operator+=(char ch) {
    m_text += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, const char* b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const char* a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}

CString operator+(const CString& a, char b) {
    CString result(a);
    result += b;
    return result;
}

int CString::Compare(const char* text) const {
    return std::strcmp(m_text.c_str(), text != nullptr ? text : "");
}

int CString::CompareNoCase(const char* text) const {
    return strcasecmp(m_text.c_str(), text != nullptr ? text : "");
}

CString CString::Left(int nCount) const {
    nCount = std::clamp(nCount, 0, GetLength());
    return CString(m_text.data(), nCount);
}

CString CString::Right(int nCount) const {
    nCount = std::clamp(nCount, 0, GetLength());
    return CString(m_text.data() + (GetLength() - nCount), nCount);
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

// Mid(2, 10) on "hello" keeps nFirst at 2 and clamps nCount to 5 - 2 = 3, giving "llo"; a start
// past the end clamps to the length and gives an empty result.
CString CString::Mid(int nFirst, int nCount) const {
    nFirst = std::clamp(nFirst, 0, GetLength());
    nCount = std::clamp(nCount, 0, GetLength() - nFirst);
    return CString(m_text.data() + nFirst, nCount);
}

// A start at or past the end finds nothing here, while the text overload below accepts a start
// equal to the length: Find("", 5) on "hello" returns 5.
int CString::Find(char ch, int nStart) const {
    if (nStart < 0 || nStart >= GetLength()) {
        return -1;
    }
    size_t at = m_text.find(ch, static_cast<size_t>(nStart));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int nStart) const {
    if (text == nullptr || nStart < 0 || nStart > GetLength()) {
        return -1;
    }
    size_t at = m_text.find(text, static_cast<size_t>(nStart));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    size_t at = m_text.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

void CString::MakeUpper() {
    for (char& c : m_text) {
        // The cast to unsigned char keeps bytes above 0x7F, such as those of code page 949 text,
        // in the range toupper accepts.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

void CString::MakeLower() {
    for (char& c : m_text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// The first vsnprintf reads only a copy of args, so args is still unread for the second call. The
// string is sized to the exact length, and size() + 1 lets the terminator land in its own
// terminator slot. A format error leaves the string empty.
void CString::FormatV(const char* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        m_text.clear();
        return;
    }
    std::string text(static_cast<size_t>(needed), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    m_text.swap(text);
}

// Growing pads with NULs, so GetBuffer(10) on "abc" yields "abc" followed by seven NULs; a smaller
// request leaves the text as it is.
char* CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength > GetLength()) {
        m_text.resize(static_cast<size_t>(nMinBufLength), '\0');
    }
    return m_text.data();
}

// Never lengthens the string: after GetBuffer(10) on "abc", ReleaseBuffer() measures up to the
// first NUL and shrinks to 3, while ReleaseBuffer(20) keeps 10.
void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0) {
        nNewLength = static_cast<int>(std::strlen(m_text.c_str()));
    }
    m_text.resize(static_cast<size_t>(std::min(nNewLength, GetLength())));
}

char* CString::GetBufferSetLength(int nNewLength) {
    m_text.resize(static_cast<size_t>(std::max(nNewLength, 0)), '\0');
    return m_text.data();
}

void CString::FreeExtra() { m_text.shrink_to_fit(); }

// Compare maps a null pointer to the empty text, so an empty CString equals nullptr.
bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return !(a == b); }
bool operator!=(const CString& a, const char* b) { return !(a == b); }
bool operator!=(const char* a, const CString& b) { return !(a == b); }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
