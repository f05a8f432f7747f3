#ifndef KXC_PLATFORM_FILE_H_
#define KXC_PLATFORM_FILE_H_

// CFile: an unbuffered binary file on the local file system, and the base of CMemFile.
//
// Open flags (combine one access, at most one share mode and the creation flags):
// - modeRead, modeWrite, modeReadWrite: the access.
// - modeCreate: create the file when missing, and empty it when present unless
//   modeNoTruncate is also given. Without modeCreate a missing file fails to open.
// - shareDenyWrite, shareExclusive, shareDenyRead: deny other openers. Linux has no
//   mandatory share modes, so these are advisory locks (flock) that other CFile objects,
//   in this process or another, respect: shareExclusive and shareDenyRead lock the file
//   exclusively; shareDenyWrite locks it exclusively when opened for writing and shared
//   when opened for reading only. An open whose lock conflicts fails at once (it does not
//   wait) and leaves the file unchanged. shareDenyNone and shareCompat take no lock.
// - typeText, typeBinary, modeNoInherit: accepted and ignored. Files are always binary
//   (no line-end translation) and never inherited by child programs.
// New files get mode 0666 less the process umask.
//
// Failure: no member throws. Open returns FALSE (the file stays closed); Read and Write
// return how many bytes they moved; Seek returns -1. Unlike the Windows class library,
// Write reports a short write by its result rather than by an exception.
//
// Blocking: each call blocks in the file system for as long as the kernel takes; no
// call waits for another process.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.
// Ownership: the object owns its descriptor and closes it in Close or the destructor.

#include "kxc/platform/cstring.h"
#include "kxc/platform/export.h"
#include "kxc/platform/object.h"
#include "kxc/platform/win_types.h"

class KXC_API CFile : public CObject {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    ~CFile() noexcept(false) override;

    // Opens lpszFileName with nOpenFlags (above). Returns FALSE when the file cannot be
    // opened or locked, or when this object is already open.
    virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags);

    // Reads up to nCount bytes at the current position; returns the number read, 0 at end
    // of file or on failure.
    virtual UINT Read(void* lpBuf, UINT nCount);
    // Writes nCount bytes at the current position; returns the number written, which is
    // less than nCount only on failure (disk full, file not open for writing).
    virtual UINT Write(const void* lpBuf, UINT nCount);

    // Moves the position to lOff from begin, current or end; returns the new position, or
    // -1 (position unchanged) for a position before the start or an unopened file.
    virtual LONG Seek(LONG lOff, UINT nFrom);
    void SeekToBegin() { Seek(0, begin); }
    // Moves to the end; returns the new position (the length).
    DWORD SeekToEnd() { return static_cast<DWORD>(Seek(0, end)); }
    virtual DWORD GetPosition() const;
    virtual DWORD GetLength() const;

    // Asks the system to put the data written so far on the disk (Write itself hands the
    // bytes to the system at once; nothing is buffered in this object).
    virtual void Flush();
    // Closes the file (and drops its share lock). Closing a closed file does nothing.
    virtual void Close();

    // The name given to Open; empty when the file is not open.
    CString GetFilePath() const { return m_strFileName; }

private:
    int m_fd = -1;
    CString m_strFileName;
};

#endif  // KXC_PLATFORM_FILE_H_
