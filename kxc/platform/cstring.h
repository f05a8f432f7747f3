#ifndef KXC_PLATFORM_CSTRING_H_
#define KXC_PLATFORM_CSTRING_H_

// CString: the byte string of every interface that takes or returns text.
//
// Texts are bytes (code page 949 for the Korean ones), never re-encoded. A CString always
// holds a terminated text; operator const char* gives it and stays valid until the string
// is next changed.
//
// Buffer access: GetBuffer(n) returns a writable buffer of at least n + 1 bytes holding
// the current text; after writing, ReleaseBuffer(len) sets the length (len -1 means "up to
// the first NUL"). GetBufferSetLength(n) does both ends at once. FreeExtra gives back
// spare capacity.
//
// Thread safety: distinct objects safe; one object must not be changed while another
// thread uses it.

#include <cstdarg>
#include <string>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class KXC_API CString {
public:
    CString() = default;
    CString(const char* text);  // NOLINT: implicit, as hosts expect
    CString(const char* text, int nLength);
    CString(char ch, int nRepeat = 1);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(const char* text);
    CString& operator=(char ch);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty();
    char GetAt(int nIndex) const { return m_text[static_cast<size_t>(nIndex)]; }
    char operator[](int nIndex) const { return GetAt(nIndex); }
    void SetAt(int nIndex, char ch) { m_text[static_cast<size_t>(nIndex)] = ch; }
    operator const char*() const { return m_text.c_str(); }  // NOLINT: implicit by design

    CString& operator+=(const CString& other);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    friend KXC_API CString operator+(const CString& a, const CString& b);
    friend KXC_API CString operator+(const CString& a, const char* b);
    friend KXC_API CString operator+(const char* a, const CString& b);
    friend KXC_API CString operator+(const CString& a, char b);

    // Byte-wise comparison: <0, 0 or >0 as strcmp.
    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;

    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    // Index of the first occurrence at or after nStart, or -1.
    int Find(char ch, int nStart = 0) const;
    int Find(const char* text, int nStart = 0) const;
    int ReverseFind(char ch) const;
    void MakeUpper();
    void MakeLower();

    // printf-style formatting into this string; never truncates, never overruns.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    char* GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    char* GetBufferSetLength(int nNewLength);
    void FreeExtra();

private:
    std::string m_text;
};

KXC_API bool operator==(const CString& a, const CString& b);
KXC_API bool operator==(const CString& a, const char* b);
KXC_API bool operator==(const char* a, const CString& b);
KXC_API bool operator!=(const CString& a, const CString& b);
KXC_API bool operator!=(const CString& a, const char* b);
KXC_API bool operator!=(const char* a, const CString& b);
KXC_API bool operator<(const CString& a, const CString& b);

#endif  // KXC_PLATFORM_CSTRING_H_
