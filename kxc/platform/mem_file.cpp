/*
 * Implements CMemFile as byte copies into and out of the caller's block. m_nPosition is the one
 * cursor: Read and Write advance it, Seek sets it, and Close resets it together with the block and
 * size.
 */
#include "kxc/platform/mem_file.h"

#include <algorithm>
#include <cstring>

CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize)
    : m_lpBuffer(lpBuffer), m_nSize(lpBuffer != nullptr ? nBufferSize : 0) {}

CMemFile::~CMemFile() noexcept(false) { CMemFile::Close(); }

BOOL CMemFile::Open(LPCTSTR, UINT) { return FALSE; }

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    // Seek keeps m_nPosition at or below m_nSize, so this cannot wrap. For example, size 10,
    // position 7 and nCount 5 give 3.
    UINT n = std::min(nCount, m_nSize - m_nPosition);
    if (n > 0) {
        std::memcpy(lpBuf, m_lpBuffer + m_nPosition, n);
        m_nPosition += n;
    }
    return n;
}

UINT CMemFile::Write(const void* lpBuf, UINT nCount) {
    UINT n = std::min(nCount, m_nSize - m_nPosition);
    if (n > 0) {
        std::memcpy(m_lpBuffer + m_nPosition, lpBuf, n);
        m_nPosition += n;
    }
    return n;
}

LONG CMemFile::Seek(LONG lOff, UINT nFrom) {
    // Computed in 64 bits so that a negative lOff cannot wrap before the range check.
    int64_t base = nFrom == current ? m_nPosition : nFrom == end ? m_nSize : 0;
    int64_t pos = base + lOff;
    if (pos < 0 || pos > m_nSize) {
        return -1;
    }
    m_nPosition = static_cast<UINT>(pos);
    return static_cast<LONG>(pos);
}

void CMemFile::Flush() {}

void CMemFile::Close() {
    m_lpBuffer = nullptr;
    m_nSize = 0;
    m_nPosition = 0;
}
