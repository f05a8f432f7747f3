#ifndef KXC_PLATFORM_MEM_FILE_H_
#define KXC_PLATFORM_MEM_FILE_H_

// CMemFile: a CFile over a fixed block of memory that the caller provides.
//
// The whole block is the file: its length is the block size from the start, reads return
// the block's bytes, writes overwrite them from the current position. The block never
// grows: a write that reaches the end of the block stores what fits and drops the rest,
// and Write returns the number of bytes stored. Nothing is ever written past the block.
//
// Open is not used (it returns FALSE); the file is ready at construction. Close detaches
// the block, after which the file is empty. Flush does nothing.
//
// Thread safety: distinct objects safe; one object belongs to one thread at a time.
// Ownership: the block stays the caller's; it must outlive the CMemFile (or its Close) and
// is never freed by it.

#include "kxc/platform/export.h"
#include "kxc/platform/file.h"
#include "kxc/platform/win_types.h"

class KXC_API CMemFile : public CFile {
public:
    // REQUIRES: lpBuffer points to nBufferSize writable bytes (or is null with size 0).
    CMemFile(BYTE* lpBuffer, UINT nBufferSize);
    ~CMemFile() noexcept(false) override;

    BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags) override;
    UINT Read(void* lpBuf, UINT nCount) override;
    UINT Write(const void* lpBuf, UINT nCount) override;
    // Positions outside 0..block size fail with -1 and leave the position unchanged.
    LONG Seek(LONG lOff, UINT nFrom) override;
    DWORD GetPosition() const override { return m_nPosition; }
    DWORD GetLength() const override { return m_nSize; }
    void Flush() override;
    void Close() override;

private:
    BYTE* m_lpBuffer;
    UINT m_nSize;
    UINT m_nPosition = 0;
};

#endif  // KXC_PLATFORM_MEM_FILE_H_
