/*
 * Implements the buffered archive. Read and Write move bytes between the caller and m_buffer, and
 * touch the CFile only when the buffer is empty (loading) or full (storing). Flush, Close and the
 * destructor settle whatever is left in the buffer with the file. m_nCur and m_nEnd mean different
 * things in each mode, so the mode check at the top of Read and Write keeps the two uses apart.
 * Failures found here go through ThrowException, which throws a heap CArchiveException carrying
 * the file path.
 */
#include "kxc/platform/archive.h"

#include <algorithm>
#include <cstdio>

#include "kxc/platform/file.h"

IMPLEMENT_DYNAMIC(CArchiveException, CException)

CArchiveException::CArchiveException(int cause, LPCTSTR lpszArchiveName)
    : m_cause(cause), m_strFileName(lpszArchiveName) {}

CArchiveException::~CArchiveException() noexcept(false) {}

BOOL CArchiveException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT*) {
    static const char* const kCauses[] = {
        "no error",
        "an unexpected error",
        "a write to an archive opened for loading",
        "the end of the file",
        "a read from an archive opened for storing",
        "an invalid index",
        "an unknown class",
        "an unknown schema",
    };
    if (lpszError == nullptr || nMaxError == 0) {
        return FALSE;
    }
    // kCauses is indexed by the enum values, so its order must match the enum. A cause outside
    // none..badSchema, such as 9, gets the generic text "an unexpected error".
    const char* cause = m_cause >= 0 && m_cause <= badSchema ? kCauses[m_cause] : kCauses[generic];
    if (m_strFileName.IsEmpty()) {
        std::snprintf(lpszError, nMaxError, "Archive error: %s.", cause);
    } else {
        std::snprintf(lpszError, nMaxError, "Archive error in %s: %s.",
                      static_cast<const char*>(m_strFileName), cause);
    }
    return TRUE;
}

CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize)
    : m_pFile(pFile), m_nMode(nMode), m_buffer(nBufSize > 0 ? nBufSize : 4096) {}

CArchive::~CArchive() {
    // Returns when Close has already detached the file, or when the mode asked for no flush on
    // delete.
    if (m_pFile == nullptr || (m_nMode & bNoFlushOnDelete)) {
        return;
    }
    // A destructor cannot report: a failed final flush is dropped here; Close reports it.
    try {
        Close();
    } catch (CException* e) {
        e->Delete();
    }
}

void CArchive::ThrowException(int cause) const {
    throw new CArchiveException(
        cause, m_pFile != nullptr ? static_cast<const char*>(m_pFile->GetFilePath()) : nullptr);
}

UINT CArchive::Read(void* lpBuf, UINT nMax) {
    if (!IsLoading()) {
        ThrowException(CArchiveException::writeOnly);
    }
    BYTE* pOut = static_cast<BYTE*>(lpBuf);
    UINT nDone = 0;
    while (nDone < nMax) {
        // Refills only once all read-ahead has been handed out. A file read of 0 bytes ends the
        // loop, and the shorter count is returned instead of throwing.
        if (m_nCur == m_nEnd) {
            m_nCur = 0;
            m_nEnd = m_pFile->Read(m_buffer.data(), static_cast<UINT>(m_buffer.size()));
            if (m_nEnd == 0) {
                break;
            }
        }
        UINT n = std::min(nMax - nDone, m_nEnd - m_nCur);
        std::memcpy(pOut + nDone, m_buffer.data() + m_nCur, n);
        m_nCur += n;
        nDone += n;
    }
    return nDone;
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
    if (!IsStoring()) {
        ThrowException(CArchiveException::readOnly);
    }
    const BYTE* pIn = static_cast<const BYTE*>(lpBuf);
    while (nMax > 0) {
        // The buffer is flushed only when it is full and before copying, so it can stay full after
        // a Write. Example: a 4096-byte buffer holding 4000 bytes, then a Write of 200, copies 96,
        // flushes 4096 and copies the other 104.
        if (m_nCur == m_buffer.size()) {
            FlushStore();
        }
        UINT n = std::min(nMax, static_cast<UINT>(m_buffer.size()) - m_nCur);
        std::memcpy(m_buffer.data() + m_nCur, pIn, n);
        m_nCur += n;
        pIn += n;
        nMax -= n;
    }
}

void CArchive::FlushStore() {
    UINT nWaiting = m_nCur;
    // The cursor is reset before the file write, so after a short write the buffered bytes are
    // dropped rather than retried.
    m_nCur = 0;
    if (nWaiting > 0 && m_pFile->Write(m_buffer.data(), nWaiting) != nWaiting) {
        ThrowException(CArchiveException::generic);
    }
}

void CArchive::Flush() {
    if (IsStoring()) {
        FlushStore();
    } else if (m_nCur != m_nEnd) {
        // Seeks back over the read-ahead not yet handed out. With 4096 bytes read ahead and 1000
        // consumed, the file moves back 3096 bytes.
        m_pFile->Seek(-static_cast<LONG>(m_nEnd - m_nCur), CFile::current);
        m_nCur = m_nEnd = 0;
    }
}

void CArchive::Close() {
    if (m_pFile == nullptr) {
        return;
    }
    // Detach even when the flush throws, so that the destructor does not flush again.
    try {
        Flush();
    } catch (CException*) {
        m_pFile = nullptr;
        throw;
    }
    m_pFile = nullptr;
}

void CArchive::WriteCount(DWORD dwCount) {
    // Only values below 0xFFFF use the short form, because 0xFFFF is the marker ReadCount tests
    // for. A count of exactly 0xFFFF takes the six-byte form.
    if (dwCount < 0xFFFF) {
        *this << static_cast<WORD>(dwCount);
    } else {
        *this << static_cast<WORD>(0xFFFF) << dwCount;
    }
}

DWORD CArchive::ReadCount() {
    WORD wCount;
    *this >> wCount;
    if (wCount != 0xFFFF) {
        return wCount;
    }
    DWORD dwCount;
    *this >> dwCount;
    return dwCount;
}

void CArchive::ReadExact(void* lpBuf, UINT n) {
    if (Read(lpBuf, n) != n) {
        ThrowException(CArchiveException::endOfFile);
    }
}
