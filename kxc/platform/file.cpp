#include "kxc/platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr UINT kAccessMask = 0x0003;
constexpr UINT kShareMask = 0x0070;

int OpenFlagsToPosix(UINT nOpenFlags) {
    int flags = O_CLOEXEC;
    switch (nOpenFlags & kAccessMask) {
        case CFile::modeWrite:
            flags |= O_WRONLY;
            break;
        case CFile::modeReadWrite:
            flags |= O_RDWR;
            break;
        default:
            flags |= O_RDONLY;
            break;
    }
    if (nOpenFlags & CFile::modeCreate) {
        flags |= O_CREAT;
    }
    return flags;
}

// The flock operation that stands for the share mode, or 0 for none.
int ShareModeToLock(UINT nOpenFlags) {
    bool bWrites = (nOpenFlags & kAccessMask) != CFile::modeRead;
    switch (nOpenFlags & kShareMask) {
        case CFile::shareExclusive:
        case CFile::shareDenyRead:
            return LOCK_EX;
        case CFile::shareDenyWrite:
            // Two writers that deny writing exclude each other; readers that deny writing
            // share the file but keep writers out.
            return bWrites ? LOCK_EX : LOCK_SH;
        default:
            return 0;
    }
}

// Repeats read or write until nCount bytes have moved, the file ends or the call fails;
// returns the bytes moved. Interrupted calls are retried.
template <class CALL, class BYTES>
UINT Transfer(CALL call, int fd, BYTES* pBytes, UINT nCount) {
    UINT nDone = 0;
    while (nDone < nCount) {
        ssize_t n = call(fd, pBytes + nDone, nCount - nDone);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        nDone += static_cast<UINT>(n);
    }
    return nDone;
}

}  // namespace

CFile::~CFile() noexcept(false) { Close(); }

BOOL CFile::Open(LPCTSTR lpszFileName, UINT nOpenFlags) {
    if (m_fd >= 0 || lpszFileName == nullptr) {
        return FALSE;
    }
    int fd;
    do {
        fd = ::open(lpszFileName, OpenFlagsToPosix(nOpenFlags), 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return FALSE;
    }
    // Lock before truncating, so an open refused for sharing leaves the file untouched.
    int nLock = ShareModeToLock(nOpenFlags);
    if (nLock != 0 && ::flock(fd, nLock | LOCK_NB) != 0) {
        ::close(fd);
        return FALSE;
    }
    bool bTruncate = (nOpenFlags & modeCreate) && !(nOpenFlags & modeNoTruncate);
    if (bTruncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return FALSE;
    }
    m_fd = fd;
    m_strFileName = lpszFileName;
    return TRUE;
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    return m_fd >= 0 ? Transfer(::read, m_fd, static_cast<char*>(lpBuf), nCount) : 0;
}

UINT CFile::Write(const void* lpBuf, UINT nCount) {
    return m_fd >= 0 ? Transfer(::write, m_fd, static_cast<const char*>(lpBuf), nCount) : 0;
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
    if (m_fd < 0) {
        return -1;
    }
    int whence = nFrom == current ? SEEK_CUR : nFrom == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_fd, lOff, whence);
    return pos < 0 ? -1 : static_cast<LONG>(pos);
}

DWORD CFile::GetPosition() const {
    off_t pos = m_fd >= 0 ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
    return pos < 0 ? 0 : static_cast<DWORD>(pos);
}

DWORD CFile::GetLength() const {
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        return 0;
    }
    return static_cast<DWORD>(st.st_size);
}

void CFile::Flush() {
    if (m_fd >= 0) {
        ::fsync(m_fd);
    }
}

void CFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);  // also releases the share lock
        m_fd = -1;
        m_strFileName.Empty();
    }
}
