#ifndef KXC_PLATFORM_ARCHIVE_H_
#define KXC_PLATFORM_ARCHIVE_H_

// CArchive: a buffered stream of binary values over a CFile, for Serialize.
//
// An archive either stores (writes) or loads (reads), chosen at construction. Values are
// little-endian. Integral and floating values go through operator<< and operator>> with
// their own size: a BYTE 1 byte, a WORD 2, a DWORD or LONG 4, a `long` 8 (use LONG for
// the 4-byte value).
//
// Counts (WriteCount/ReadCount) are a 16-bit value when below 0xFFFF, otherwise 0xFFFF
// followed by the 32-bit count:
//   5      -> 05 00
//   0xFFFE -> FE FF
//   0xFFFF -> FF FF FF FF 00 00
//
// Buffering: stored bytes reach the file when the buffer fills, on Flush and on Close.
// Loading reads ahead; Flush and Close seek the file back to the first byte not consumed,
// so the file's position matches what the archive has handed out.
//
// Failure: operator>> and ReadCount throw CArchiveException (endOfFile) when the file
// ends before the value; Read returns fewer bytes instead. A store whose bytes the file
// does not take in full throws CArchiveException (generic) from Write, Flush, Close or
// operator<<. The destructor closes an archive still open but swallows that failure: call
// Close to learn of it.
//
// Thread safety: distinct objects safe; one archive and its file belong to one thread.
// Ownership: the archive does not own the CFile and never closes it; the file must outlive
// the archive (or its Close). Exceptions are thrown by pointer; the catcher calls Delete.

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "kxc/platform/cstring.h"
#include "kxc/platform/exception.h"
#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

class CFile;

// Values go to the stream in host order, so builds are for little-endian machines only.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "CArchive assumes a little-endian host");

class KXC_API CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)

public:
    enum {
        none,
        generic,
        readOnly,
        endOfFile,
        writeOnly,
        badIndex,
        badClass,
        badSchema,
    };

    explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr);
    ~CArchiveException() noexcept(false) override;

    // Writes a one-line description of the cause (and the file name, when known).
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext = nullptr) override;

    int m_cause;
    CString m_strFileName;
};

class KXC_API CArchive {
public:
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2 };

    // REQUIRES: pFile is open for writing (store) or reading (load); nBufSize > 0 (a
    // smaller value is taken as 4096).
    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;
    ~CArchive();

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }

    // Reads up to nMax bytes; returns how many were read (fewer only at end of file).
    UINT Read(void* lpBuf, UINT nMax);
    // Writes nMax bytes. Throws CArchiveException when the file refuses them.
    void Write(const void* lpBuf, UINT nMax);

    // Storing: writes the buffer to the file. Loading: drops the read-ahead and seeks the
    // file back to the first unconsumed byte.
    void Flush();
    // Flush, then detach from the file (the file stays open). Further use is an error.
    void Close();

    void WriteCount(DWORD dwCount);
    DWORD ReadCount();

    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    CArchive& operator<<(T value) {
        static_assert(sizeof(T) <= 8, "no archive form for this type");
        Write(&value, sizeof value);
        return *this;
    }

    template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
    CArchive& operator>>(T& value) {
        static_assert(sizeof(T) <= 8, "no archive form for this type");
        ReadExact(&value, sizeof value);
        return *this;
    }

private:
    // Read exactly n bytes or throw CArchiveException (endOfFile).
    void ReadExact(void* lpBuf, UINT n);

    void ThrowException(int cause) const;
    void FlushStore();

    CFile* m_pFile;
    UINT m_nMode;
    std::vector<BYTE> m_buffer;
    UINT m_nCur = 0;  // loading: next byte to hand out; storing: bytes waiting
    UINT m_nEnd = 0;  // loading: bytes read ahead
};

#endif  // KXC_PLATFORM_ARCHIVE_H_
