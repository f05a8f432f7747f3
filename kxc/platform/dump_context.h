#ifndef KXC_PLATFORM_DUMP_CONTEXT_H_
#define KXC_PLATFORM_DUMP_CONTEXT_H_

// CDumpContext: a text sink for diagnostic dumps, over a CFile (a disk file or a
// CMemFile) or, without a file, over standard error.
//
// operator<< writes texts and characters as they are (no terminator, no line-end
// translation), integers
// in decimal and pointers in hexadecimal ("0x..."). Each operator writes straight through
// to the file; a CMemFile that is full drops what does not fit (see CMemFile).
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.
// Ownership: the file stays the caller's and must outlive the dump context.

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class CFile;

class KXC_API CDumpContext {
public:
    explicit CDumpContext(CFile* pFile = nullptr) : m_pFile(pFile) {}
    CDumpContext(const CDumpContext&) = delete;
    CDumpContext& operator=(const CDumpContext&) = delete;

    // A null text writes nothing.
    CDumpContext& operator<<(LPCTSTR lpsz);
    // A character as itself ('\n' writes a line feed, not "10").
    CDumpContext& operator<<(char ch);
    CDumpContext& operator<<(int n);
    CDumpContext& operator<<(unsigned int u);
    CDumpContext& operator<<(long l);
    CDumpContext& operator<<(unsigned long ul);
    CDumpContext& operator<<(long long ll);
    CDumpContext& operator<<(unsigned long long ull);
    CDumpContext& operator<<(const void* lp);

    // Flushes the underlying file (standard error when there is none).
    void Flush();

private:
    void WriteText(const char* text, size_t nLength);
    // Writes value formatted by printf's format (used by the number operators only).
    template <class T>
    CDumpContext& WriteNumber(const char* format, T value);

    CFile* m_pFile;
};

#endif  // KXC_PLATFORM_DUMP_CONTEXT_H_
