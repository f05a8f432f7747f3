/*
 * Gives shared-memory blocks to callers as handles. CreateFileMappingA checks its arguments and
 * then either makes an unnamed memfd block or races on the escaped POSIX name with shm_open
 * O_EXCL. The winner creates and sizes the block; the others fall back to OpenExisting. Each
 * resulting descriptor is wrapped in a Mapping and registered in the handle table with
 * CloseMapping as its closer. MapViewOfFile finds the Mapping again by passing that same close
 * function, and maps a range checked against the block's current size.
 */
#include "kxc/platform/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxc/platform/internal/errno_error.h"
#include "kxc/platform/internal/handle_table.h"
#include "kxc/platform/internal/ipc_name.h"
#include "kxc/platform/last_error.h"

namespace {

// The record behind one handle. Only a handle whose exclusive create succeeded has ownsName set,
// so at most one handle per block unlinks the name.
struct Mapping {
    int fd;
    std::string posixName;  // empty for a block without a name
    bool ownsName;          // this handle created the block: closing it removes the name
};

// Run by CloseHandle.
void CloseMapping(void* object) {
    Mapping* m = static_cast<Mapping*>(object);
    // Closing the descriptor does not unmap views already mapped from it, so those views stay
    // usable.
    close(m->fd);
    if (m->ownsName) {
        shm_unlink(m->posixName.c_str());
    }
    delete m;
}

HANDLE AddMapping(int fd, const std::string& posixName, bool ownsName) {
    return KXRegisterHandle(new Mapping{fd, posixName, ownsName}, &CloseMapping);
}

// Opens the existing block and checks that it is private and at least dwSize bytes. A
// block of size 0 is still being sized by its creator: wait a little for it.
int OpenExisting(const std::string& posixName, size_t size) {
    // There is no O_CREAT here, so a name that has vanished fails with ENOENT, which the create
    // loop treats as a reason to retry.
    const int fd = shm_open(posixName.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // errno is set after close() so that close cannot overwrite the cause being reported.
    auto fail = [fd](int err) {
        close(fd);
        errno = err;
        return -1;
    };
    if (!KXIsPrivateIpcObject(fd)) {
        return fail(errno);
    }
    // Waits up to 200 pauses of 1 ms each. A caller asking for size 0 never waits. A block still
    // at size 0 after the wait fails the size check below with EINVAL.
    for (int attempt = 0;; ++attempt) {
        struct stat st;
        if (fstat(fd, &st) != 0) {
            return fail(errno);
        }
        if (st.st_size == 0 && size != 0 && attempt < 200) {
            const struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
            continue;
        }
        if (static_cast<size_t>(st.st_size) < size) {
            return fail(EINVAL);
        }
        return fd;
    }
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE hFile, void* /*lpAttributes*/, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName) {
    if ((hFile != INVALID_HANDLE_VALUE && hFile != nullptr) || flProtect != PAGE_READWRITE ||
        dwMaximumSizeHigh != 0 || dwMaximumSizeLow == 0 || dwMaximumSizeLow > 0x7FFFFFFFu) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t size = dwMaximumSizeLow;

    if (lpName == nullptr) {
        const int fd = memfd_create("kxc-block", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
            const int err = errno;
            if (fd >= 0) {
                close(fd);
            }
            SetLastErrorFromErrno(err);
            return nullptr;
        }
        SetLastError(ERROR_SUCCESS);
        return AddMapping(fd, std::string(), false);
    }

    const std::string posixName = KXIpcName(lpName, nullptr);
    // A block that disappears between our failed create and our open was removed by its
    // creator; try again, a bounded number of times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_EXCL lets exactly one racing creator succeed; that creator sizes the block and owns
        // its name.
        int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The umask may have taken bits away; the mode is exactly 0600.
            if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
                const int err = errno;
                close(fd);
                // The name is removed again so that a block that could not be sized is not left
                // behind for others to open.
                shm_unlink(posixName.c_str());
                SetLastErrorFromErrno(err);
                return nullptr;
            }
            SetLastError(ERROR_SUCCESS);
            return AddMapping(fd, posixName, true);
        }
        if (errno != EEXIST) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
        // EEXIST means another handle holds the name, so its block is opened instead; it must be
        // at least size bytes.
        fd = OpenExisting(posixName, size);
        if (fd >= 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return AddMapping(fd, posixName, false);
        }
        // ENOENT means the block was removed between the failed create and the open. The loop
        // tries again, up to 8 times in all, and then reports ERROR_BUSY.
        if (errno != ENOENT) {
            SetLastErrorFromErrno(errno);
            return nullptr;
        }
    }
    SetLastError(ERROR_BUSY);
    return nullptr;
}

HANDLE OpenFileMappingA(DWORD /*dwDesiredAccess*/, BOOL /*bInheritHandle*/, LPCSTR lpName) {
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::string posixName = KXIpcName(lpName, nullptr);
    // Size 0 accepts a block of any size and skips the wait for sizing.
    const int fd = OpenExisting(posixName, 0);
    if (fd < 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    return AddMapping(fd, posixName, false);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD /*dwDesiredAccess*/, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, size_t dwNumberOfBytesToMap) {
    const Mapping* m =
        static_cast<const Mapping*>(KXGetHandleObject(hFileMappingObject, &CloseMapping));
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    struct stat st;
    if (fstat(m->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    // The two words form one offset; for example, high 1 and low 0x1000 give 0x100001000.
    const uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    const uint64_t blockSize = static_cast<uint64_t>(st.st_size);
    const uint64_t pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // When offset exceeds blockSize this subtraction wraps, but the first test below rejects that
    // case before bytes is used. Example: an 8192-byte block with offset 4096 and 0 bytes maps
    // 4096 bytes.
    const uint64_t bytes = dwNumberOfBytesToMap != 0 ? dwNumberOfBytesToMap : blockSize - offset;
    // Checked before mapping: a view past the block's end would fault when touched.
    if (offset > blockSize || offset % pageSize != 0 || bytes == 0 || bytes > blockSize - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    void* pView = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                       m->fd, static_cast<off_t>(offset));
    if (pView == MAP_FAILED) {
        SetLastErrorFromErrno(errno);
        return nullptr;
    }
    return pView;
}
