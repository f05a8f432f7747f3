/*
 * Maps the Windows folder queries onto Linux. The executable path is read from the /proc/self/exe
 * link, with truncation by the Windows rule. The fixed folders and the temporary folder are copied
 * by CopyWhole, which copies all of the text or none of it.
 */
#include "kxc/platform/system_folders.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kxc/platform/internal/errno_error.h"
#include "kxc/platform/last_error.h"

namespace {

// Copies a folder text by the Windows "size needed" rule: the whole text and its
// terminator, or nothing and the size needed.
DWORD CopyWhole(const std::string& text, LPSTR lpBuffer, DWORD cbBuffer) {
    // For example, "/usr/lib" has 8 characters: a buffer of 8 gets nothing and 9 is returned,
    // while a buffer of 9 gets the text and 8 is returned. A null buffer also returns the size
    // needed.
    if (lpBuffer == nullptr || text.size() >= cbBuffer) {
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char path[PATH_MAX];
    ssize_t cb = readlink("/proc/self/exe", path, sizeof path);
    // readlink writes no terminator, and a result that fills the buffer may be cut, so a length of
    // PATH_MAX is treated as too long.
    if (cb < 0 || static_cast<size_t>(cb) >= sizeof path) {
        SetLastErrorFromErrno(cb < 0 ? errno : ENAMETOOLONG);
        return 0;
    }
    // This check comes after the read, so an error reading the link takes precedence over a
    // missing buffer.
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // For example, a 10-byte name with nSize 10 gets 9 bytes and a terminator, and 10 is returned.
    if (static_cast<DWORD>(cb) >= nSize) {
        std::memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path, static_cast<size_t>(cb));
    lpFilename[cb] = '\0';
    return static_cast<DWORD>(cb);
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyWhole("/usr/share", lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyWhole("/usr/lib", lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string folder = tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
    // folder is never empty at this point, so back() is valid.
    if (folder.back() != '/') {
        folder += '/';
    }
    return CopyWhole(folder, lpBuffer, nBufferLength);
}
