#ifndef KXC_PLATFORM_FILE_MAPPING_H_
#define KXC_PLATFORM_FILE_MAPPING_H_

// Named blocks of memory shared by the processes of one user.
//
// A block is a POSIX shared-memory object backed by system memory only (never by a file
// the caller names). Its name is private to the user: the name given here is escaped
// (every byte outside [A-Za-z0-9._] becomes %XX, very long names are shortened with a
// hash) and put behind a prefix holding the effective user id, so two users never meet
// and no name can reach outside the shared-memory namespace. When the environment
// variable KXC_IPC_NAMESPACE is set, its value goes into the prefix as well; test
// programs set it so that concurrent runs do not share blocks.
//
// Blocks are created with mode 0600. A block of the same name that belongs to another
// user, or that others may read or write, is refused (ERROR_ACCESS_DENIED).
//
// The handle that created a block owns its name: closing that handle removes the name,
// so nothing is left behind in the namespace. Views already mapped stay valid until the
// process ends (views are never unmapped), and other processes keep what they mapped;
// later opens of the name fail, later creates make a new block.
//
// Handles are closed with CloseHandle; the handle that created its block also removes
// the block's name.
//
// Thread safety: all functions may be called from any thread.
// Failure: null results set the system last error (last_error.h).

#include <cstddef>
#include <cstdint>

#include "kxc/platform/export.h"
#include "kxc/platform/win_types.h"

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#endif

#define PAGE_READWRITE 0x04u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u

// Creates the block `lpName` of dwMaximumSizeLow bytes, zero-filled, or opens it when it
// exists already (the last error is then ERROR_ALREADY_EXISTS, else ERROR_SUCCESS). A null
// name makes a block that no other process can open.
// REQUIRES: hFile is INVALID_HANDLE_VALUE (or null); flProtect is PAGE_READWRITE.
// Returns null when: hFile names a file, the size is 0 or above 2^31-1, or the high size
// word is not 0 (ERROR_INVALID_PARAMETER); the existing block is smaller than the size
// asked for, or was found still being sized by its creator after a short wait
// (ERROR_INVALID_PARAMETER); the existing block is not private to the user
// (ERROR_ACCESS_DENIED); the system refuses (the errno's code).
KXC_API HANDLE CreateFileMappingA(HANDLE hFile, void* lpAttributes, DWORD flProtect,
                                  DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);

// Opens the existing block `lpName`. bInheritHandle is ignored.
// Returns null when no such block exists (ERROR_FILE_NOT_FOUND), the name is null
// (ERROR_INVALID_PARAMETER), or the block is not private to the user (ERROR_ACCESS_DENIED).
KXC_API HANDLE OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);

// Maps dwNumberOfBytesToMap bytes of the block from the given offset (0 bytes: the whole
// block from the offset) for reading and writing. The view stays mapped until the
// process ends.
// Returns null when: the handle is unknown (ERROR_INVALID_HANDLE); the range does not lie
// inside the block as it is now (ERROR_INVALID_PARAMETER), checked before anything is
// mapped, so a view never reaches past the block; the system refuses.
KXC_API LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                             DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                             size_t dwNumberOfBytesToMap);

#endif  // KXC_PLATFORM_FILE_MAPPING_H_
